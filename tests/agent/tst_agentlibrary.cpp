// The library through its exported entry points, against a local HTTP server and
// local files.

#include "LocalFtpServer.h"
#include "LocalHttpServer.h"
#include "RecordingCallbacks.h"

#include <UpdateAgent.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <memory>

Q_DECLARE_METATYPE(HttpReply)

using Kind = CallbackEvent::Kind;

namespace {

struct Package {
    QString fileName;
    QString size;
    QString md5;
    QString url;
};

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// XML text for an attribute. Control characters go in as character references, so
// that they reach the reader instead of being normalised to spaces.
QString attribute(const QString& value)
{
    QString escaped;
    for (const QChar c : value.toHtmlEscaped())
        escaped += c.unicode() < 0x20 ? QStringLiteral("&#%1;").arg(c.unicode()) : QString(c);
    return escaped;
}

// As the updater writes it: one line, values escaped for XML.
QByteArray selectionXml(const QList<Package>& packages, const QStringList& mirrors = {})
{
    QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><UpdateConfig><UpdateFiles>");
    for (const Package& package : packages) {
        xml += QStringLiteral(
                   "<UpdateFile Filename=\"%1\" Size=\"%2\" MD5=\"%3\" URL=\"%4\"></UpdateFile>")
                   .arg(attribute(package.fileName), attribute(package.size),
                        attribute(package.md5), attribute(package.url));
    }
    xml += QStringLiteral("</UpdateFiles><Ftp><Server><IP>127.0.0.1</IP><Port>21</Port>"
                          "<UserName>u</UserName><Password>p</Password></Server></Ftp>");
    if (!mirrors.isEmpty())
        xml += QStringLiteral("<Mirrors><Mirror>%1</Mirror></Mirrors>")
                   .arg(mirrors.join(QStringLiteral("</Mirror><Mirror>")));
    xml += QStringLiteral("</UpdateConfig>");
    return xml.toUtf8();
}

_CLIENT_INFO clientInfo()
{
    _CLIENT_INFO client;
    _CLIENT_INFO::copyField(client.os, "linux");
    _CLIENT_INFO::copyField(client.device, "RX481");
    _CLIENT_INFO::copyField(client.softwareVersion, "1.0 beta&x");
    _CLIENT_INFO::copyField(client.firmwareVersion, "FW=2");
    _CLIENT_INFO::copyField(client.imei, "356938035643809");
    _CLIENT_INFO::copyField(client.clientGroup, "group/1");
    _CLIENT_INFO::copyField(client.language, "en_US");
    return client;
}

bool transferHasBegun(const std::vector<CallbackEvent>& events)
{
    return std::any_of(events.begin(), events.end(), [](const CallbackEvent& event) {
        return event.kind == Kind::Progress && event.value > 0;
    });
}

// Pauses short enough for a test; Retry-After is honoured up to half a second.
const QByteArray FastRetries = "RETRY_PAUSE=0.05\nRETRY_PAUSE_MAX=0.5\nRETRY_TRIES=2\n";
constexpr qsizetype PackageSize = 1 << 20;

HttpReply fileReply(const QByteArray& body, const QByteArray& etag = "\"v1\"")
{
    HttpReply reply(200, body);
    reply.etag = etag;
    return reply;
}

HttpReply droppedAt(const QByteArray& body, double fraction, bool ignoreRange = false)
{
    HttpReply reply = fileReply(body);
    reply.dropAt = static_cast<qsizetype>(fraction * static_cast<double>(body.size()));
    reply.ignoreRange = ignoreRange;
    return reply;
}

HttpReply busy(const QByteArray& retryAfter)
{
    HttpReply reply(503);
    reply.headers = "Retry-After: " + retryAfter + "\r\n";
    return reply;
}

// 4 MiB at 16 KiB every 20 ms: about five seconds unless something ends it.
HttpReply slowReply()
{
    HttpReply reply{200, randomBytes(4 << 20)};
    reply.chunkSize = 16 * 1024;
    reply.chunkIntervalMs = 20;
    return reply;
}

} // namespace

class AgentLibraryTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void checkFetchesDescriptionWithIdentity();
    void checkReadsLocalSource();
    void checkFailureStillAnswers_data();
    void checkFailureStillAnswers();
    void checkRefusesCutServerUrl_data();
    void checkRefusesCutServerUrl();

    void downloadPlacesVerifiedPackages_data();
    void downloadPlacesVerifiedPackages();
    void downloadRejectsBadPackages_data();
    void downloadRejectsBadPackages();
    void downloadRefusesUnsafeNames_data();
    void downloadRefusesUnsafeNames();
    void mirrorsTakeOverInTurn_data();
    void mirrorsTakeOverInTurn();
    void stopEndsRunningTransfer_data();
    void stopEndsRunningTransfer();
    void stopWhileIdleLeavesNextDownloadAlone();

    void unInitFromCallbackReturns();
    void unInitEndsRunningDownloadSilently();

    void interruptedTransferArrivesWhole_data();
    void interruptedTransferArrivesWhole();
    void failureThatCannotPassIsNotRetried_data();
    void failureThatCannotPassIsNotRetried();
    void partFromEarlierRun_data();
    void partFromEarlierRun();
    void ftpPartContinuedWithRest();
    void rateCapHoldsOnTheLink();

private:
    QString installPath(const QString& name) const;
    QStringList installEntries() const;
    void writeConfig(const QString& serverUrl, const QByteArray& agentLines = FastRetries);
    void registerNewCallbacks();
    Package offerPackage(const QByteArray& body, const QList<HttpReply>& replies,
                         const QByteArray& agentLines);
    void verifyProgressOf(const QString& fileName, int resumedAt = 0) const;
    Package servePackage(const QString& fileName, const QByteArray& body);
    Package serveSlowPackage();
    void requireEnd(bool ok, CheckVersionState state);
    void verifyPartKept(const QString& fileName, const QByteArray& body) const;

    LocalHttpServer server_;
    QByteArray slowBody_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<RecordingCallbacks> callbacks_;
    UpdateAgentInterface* agent_ = nullptr;
    const std::thread::id testThread_ = std::this_thread::get_id();
};

void AgentLibraryTest::initTestCase()
{
    // Short bounds keep the silent-server cases fast.
    qputenv("UPDATEAGENT_STALL_TIMEOUT", "1");
    qputenv("UPDATEAGENT_CONNECT_TIMEOUT", "2");
    for (const char* proxy : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "HTTP_PROXY",
                              "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY"})
        qunsetenv(proxy);
    agent_ = GetUpdateAgentInterface();
    QVERIFY(agent_ != nullptr);
}

void AgentLibraryTest::init()
{
    server_.reset();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("install")));
    writeConfig(server_.url());
    callbacks_ = std::make_unique<RecordingCallbacks>();
    RegisterCMUpdaterInterface(callbacks_.get());
    QByteArray configPath = QFile::encodeName(installPath(QStringLiteral("UpdateCfg.ini")));
    QVERIFY(agent_->SetFilePath(configPath.data()));
    QVERIFY(agent_->Init());
}

void AgentLibraryTest::cleanup()
{
    UnInit();
    QVERIFY(callbacks_->allFromOneThreadOtherThan(testThread_));
    callbacks_.reset();
    dir_.reset();
}

void AgentLibraryTest::cleanupTestCase()
{
    // The process now ends with the worker idle and never told to stop, as the
    // updater's does; that must not crash on the way out.
    static RecordingCallbacks lastCallbacks;
    RegisterCMUpdaterInterface(&lastCallbacks);
    const QTemporaryDir dir;
    QByteArray configPath = QFile::encodeName(dir.filePath(QStringLiteral("UpdateCfg.ini")));
    QVERIFY(agent_->SetFilePath(configPath.data()));
    QVERIFY(agent_->Update(UPDATE_MODE_MANUAL, clientInfo()));
    QVERIFY(lastCallbacks.waitFor(Kind::NewVersion));
}

QString AgentLibraryTest::installPath(const QString& name) const
{
    return dir_->filePath(QStringLiteral("install/") + name);
}

QStringList AgentLibraryTest::installEntries() const
{
    QStringList entries = QDir(dir_->filePath(QStringLiteral("install")))
                              .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.sort();
    return entries;
}

void AgentLibraryTest::writeConfig(const QString& serverUrl, const QByteArray& agentLines)
{
    writeFile(installPath(QStringLiteral("UpdateCfg.ini")),
              "[UPDATE]\nDEVICE=RX481\n[AGENT]\nSERVER_URL=" + serverUrl.toUtf8() + "\n" +
                  agentLines);
}

// The worker may still be inside the last callback: it is waited for first.
void AgentLibraryTest::registerNewCallbacks()
{
    UnInit();
    callbacks_ = std::make_unique<RecordingCallbacks>();
    RegisterCMUpdaterInterface(callbacks_.get());
}

// The package at /pkg/pkg.zip, answered by replies in turn, as the only selection entry.
Package AgentLibraryTest::offerPackage(const QByteArray& body, const QList<HttpReply>& replies,
                                       const QByteArray& agentLines)
{
    server_.setReplies("/pkg/pkg.zip", replies);
    writeConfig(server_.url(), agentLines);
    const Package package{QStringLiteral("pkg.zip"), QString::number(body.size()), md5Of(body),
                          server_.url() + QStringLiteral("/pkg/pkg.zip")};
    writeFile(installPath(QStringLiteral("UserSelection.xml")), selectionXml({package}));
    return package;
}

// 0 first, then where a resumed file stands, 100 last, and never a step back.
void AgentLibraryTest::verifyProgressOf(const QString& fileName, int resumedAt) const
{
    const std::vector<int> progress = callbacks_->progressOf(fileName.toLatin1());
    QVERIFY(progress.size() >= 2);
    QCOMPARE(progress.front(), 0);
    QVERIFY(resumedAt == 0 || progress[1] == resumedAt);
    QCOMPARE(progress.back(), 100);
    QVERIFY(std::adjacent_find(progress.begin(), progress.end(), std::greater_equal<int>()) ==
            progress.end());
}

Package AgentLibraryTest::servePackage(const QString& fileName, const QByteArray& body)
{
    const QByteArray path = "/pkg/" + QUrl::toPercentEncoding(fileName);
    server_.setReply(path, HttpReply{200, body});
    return {fileName, QString::number(body.size()), md5Of(body),
            server_.url() + QString::fromLatin1(path)};
}

Package AgentLibraryTest::serveSlowPackage()
{
    const HttpReply reply = slowReply();
    slowBody_ = reply.body;
    server_.setReply("/pkg/slow.zip", reply);
    return {QStringLiteral("slow.zip"), QString::number(reply.body.size()), md5Of(reply.body),
            server_.url() + QStringLiteral("/pkg/slow.zip")};
}

void AgentLibraryTest::requireEnd(bool ok, CheckVersionState state)
{
    QVERIFY(callbacks_->waitFor(Kind::Finished));
    QCOMPARE(callbacks_->values(Kind::Finished), std::vector<int>{ok ? 1 : 0});
    QCOMPARE(callbacks_->values(Kind::State),
             (std::vector<int>{CHECKVERSION_STATE_DOWNLOADING, state}));
    QCOMPARE(callbacks_->events().back().kind, Kind::Finished);
}

// Nothing under the package's own name; its beginning waits for the next run.
void AgentLibraryTest::verifyPartKept(const QString& fileName, const QByteArray& body) const
{
    const QString part = fileName + QStringLiteral(".part");
    QStringList expected{QStringLiteral("UpdateCfg.ini"), QStringLiteral("UserSelection.xml"), part,
                         part + QStringLiteral(".id")};
    expected.sort();
    QCOMPARE(installEntries(), expected);
    const QByteArray kept = readFile(installPath(part));
    QVERIFY(!kept.isEmpty() && kept.size() < body.size());
    QVERIFY(body.startsWith(kept));
}

void AgentLibraryTest::checkFetchesDescriptionWithIdentity()
{
    const QByteArray description = "<UpdateInfo><Flag>1</Flag></UpdateInfo>";
    const QByteArray signature(64, '\xa5');
    const QByteArray keyList = "<KeyList Version=\"2\"/>";
    server_.setReply("/updates/Description.xml", HttpReply{200, description});
    server_.setReply("/updates/Description.xml.sig", HttpReply{200, signature});
    server_.setReply("/updates/Keys.xml", HttpReply{200, keyList});
    server_.setReply("/updates/Keys.xml.sig", HttpReply{200, signature});
    writeConfig(server_.url() + QStringLiteral("/updates/"));

    QVERIFY(agent_->Update(UPDATE_MODE_MANUAL, clientInfo()));
    QVERIFY(callbacks_->waitFor(Kind::NewVersion));

    QCOMPARE(readFile(installPath(QStringLiteral("Description.xml"))), description);
    QCOMPARE(readFile(installPath(QStringLiteral("Description.xml.sig"))), signature);
    QCOMPARE(readFile(installPath(QStringLiteral("Keys.xml"))), keyList);
    QCOMPARE(readFile(installPath(QStringLiteral("Keys.xml.sig"))), signature);
    QCOMPARE(callbacks_->events().size(), std::size_t{1});
    // The key list and its signature first: the description may need its keys.
    QList<QByteArray> requests = server_.requests();
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests[1], QByteArray(requests[0]).replace("/Keys.xml?", "/Keys.xml.sig?"));
    QCOMPARE(requests[2], QByteArray(requests[0]).replace("/Keys.xml?", "/Description.xml?"));
    requests.remove(0, 2);
    // The signature: the same address with ".sig" added, the same query.
    QCOMPARE(requests.back(),
             QByteArray(requests.front()).replace("/Description.xml?", "/Description.xml.sig?"));
    QVERIFY2(requests.front().contains("softwareVersion=1.0%20beta%26x"), requests.front());
    const QUrl target(QString::fromLatin1(requests.front()));
    QCOMPARE(target.path(), QStringLiteral("/updates/Description.xml"));
    const QUrlQuery query(target);
    const std::pair<const char*, const char*> expected[] = {{"os", "linux"},
                                                            {"device", "RX481"},
                                                            {"softwareVersion", "1.0 beta&x"},
                                                            {"firmwareVersion", "FW=2"},
                                                            {"imei", "356938035643809"},
                                                            {"clientGroup", "group/1"},
                                                            {"language", "en_US"}};
    for (const auto& [name, value] : expected)
        QCOMPARE(query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded),
                 QString::fromLatin1(value));
}

void AgentLibraryTest::checkReadsLocalSource()
{
    const QByteArray description = "<UpdateInfo><Header/></UpdateInfo>";
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("source")));
    writeFile(dir_->filePath(QStringLiteral("source/Description.xml")), description);
    writeConfig(QUrl::fromLocalFile(dir_->filePath(QStringLiteral("source"))).toString());

    QVERIFY(agent_->Update(UPDATE_MODE_MANUAL, clientInfo()));
    QVERIFY(callbacks_->waitFor(Kind::NewVersion));
    QCOMPARE(readFile(installPath(QStringLiteral("Description.xml"))), description);
    QVERIFY(!QFile::exists(installPath(QStringLiteral("Description.xml.sig")))); // none there
}

void AgentLibraryTest::checkFailureStillAnswers_data()
{
    QTest::addColumn<QString>("serverUrl");     // null: the test server
    QTest::addColumn<QByteArray>("agentLines"); // SERVER: the test server's host:port
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QByteArray>("why"); // the word left beside the missing description

    HttpReply silent;
    silent.silent = true;
    const QString closed = LocalHttpServer::closedPortUrl();
    const QByteArray none;
    QTest::newRow("http error") << QString() << none << HttpReply{500, "<UpdateInfo/>"}
                                << QByteArray("server-unreachable");
    QTest::newRow("no such description")
        << QString() << none << HttpReply{404, "gone"} << QByteArray("no-description");
    QTest::newRow("silent server") << QString() << none << silent << QByteArray("stalled");
    QTest::newRow("description too large")
        << QString() << none << HttpReply{200, QByteArray((64 << 10) + 1, 'x')}
        << QByteArray("server-unreachable");
    QTest::newRow("nobody listening")
        << closed << none << HttpReply{} << QByteArray("server-unreachable");
    QTest::newRow("name that does not resolve")
        << QStringLiteral("http://no-such-host.invalid") << none << HttpReply{}
        << QByteArray("server-unreachable");
    QTest::newRow("no setting") << QStringLiteral("") << none << HttpReply{} << QByteArray();
    QTest::newRow("unsupported scheme") << QStringLiteral("gopher://127.0.0.1:1") << none
                                        << HttpReply{} << QByteArray("server-unreachable");
    QTest::newRow("missing local file") << QStringLiteral("file:///nonexistent-agent-test-dir")
                                        << none << HttpReply{} << QByteArray("server-unreachable");
    QTest::newRow("proxy refuses the connection")
        << QString() << "PROXY=http://agent7:s3cret@" + QUrl(closed).authority().toUtf8() + "\n"
        << HttpReply{} << QByteArray("proxy-failed");
    // The test server stands in for the proxy, which asks for other credentials.
    QTest::newRow("proxy refuses the credentials")
        << QStringLiteral("http://updates.invalid")
        << QByteArray("PROXY=http://agent7:s3cret@SERVER\n") << HttpReply{407, "who?"}
        << QByteArray("proxy-failed");
}

void AgentLibraryTest::checkFailureStillAnswers()
{
    QFETCH(QString, serverUrl);
    QFETCH(QByteArray, agentLines);
    QFETCH(HttpReply, reply);
    QFETCH(QByteArray, why);
    server_.setReply("/Description.xml", reply);
    server_.setReply("http://updates.invalid/Description.xml", reply);
    const QByteArray serverAddress = QUrl(server_.url()).authority().toUtf8();
    writeConfig(serverUrl.isNull() ? server_.url() : serverUrl,
                agentLines.replace("SERVER", serverAddress));
    writeFile(installPath(QStringLiteral("Description.xml")), "<UpdateInfo>stale</UpdateInfo>");
    writeFile(installPath(QStringLiteral("Description.xml.sig")), QByteArray(64, 's'));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(agent_->Update(UPDATE_MODE_MANUAL, clientInfo()));
    QVERIFY(clock.elapsed() < 500);
    QVERIFY(callbacks_->waitFor(Kind::NewVersion));

    QCOMPARE(callbacks_->events().size(), std::size_t{1});
    const QString failed = QStringLiteral("Description.xml.failed");
    QStringList left{QStringLiteral("UpdateCfg.ini")};
    if (!why.isEmpty())
        left.prepend(failed);
    QCOMPARE(installEntries(), left);
    QCOMPARE(readFile(installPath(failed)), why.isEmpty() ? QByteArray("<unreadable>") : why);
}

void AgentLibraryTest::checkRefusesCutServerUrl_data()
{
    QTest::addColumn<int>("lineLength"); // of the SERVER_URL line
    QTest::addColumn<bool>("refused");
    QTest::newRow("one byte short of the limit") << 198 << false;
    QTest::newRow("at the limit") << 199 << true;
    QTest::newRow("cut") << 260 << true;
}

void AgentLibraryTest::checkRefusesCutServerUrl()
{
    QFETCH(int, lineLength);
    QFETCH(bool, refused);
    const QByteArray key = "SERVER_URL=";
    const QString url = server_.url() + QStringLiteral("/") +
                        QString(lineLength - key.size() - server_.url().size() - 1, u'a');
    // The reader drops a line of 199 bytes or more whole: what the front of
    // the address would name is a source too, and it answers.
    for (const QString& source : {url, url.left(199 - key.size())})
        server_.setReply(QUrl(source).path().toUtf8() + "/Description.xml",
                         HttpReply{200, "<UpdateInfo/>"});
    writeConfig(url);
    if (refused)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("no usable .*SERVER_URL")));

    QVERIFY(agent_->Update(UPDATE_MODE_MANUAL, clientInfo()));
    QVERIFY(callbacks_->waitFor(Kind::NewVersion));
    // The key list (none there), the description and its signature, or nothing at all.
    QCOMPARE(server_.requests().size(), refused ? 0 : 3);
    QCOMPARE(QFileInfo::exists(installPath(QStringLiteral("Description.xml"))), !refused);
}

void AgentLibraryTest::downloadPlacesVerifiedPackages_data()
{
    QTest::addColumn<QString>("variant");
    QTest::newRow("size and md5") << QStringLiteral("plain");
    QTest::newRow("md5 in capitals") << QStringLiteral("capitals");
    QTest::newRow("no size given") << QStringLiteral("nosize");
    QTest::newRow("no checks given") << QStringLiteral("nochecks");
    QTest::newRow("query string survives escaping") << QStringLiteral("query");
    QTest::newRow("empty package") << QStringLiteral("empty");
    QTest::newRow("two packages") << QStringLiteral("two");
    QTest::newRow("local source of a local server") << QStringLiteral("local");
}

void AgentLibraryTest::downloadPlacesVerifiedPackages()
{
    QFETCH(QString, variant);
    const QString name = QStringLiteral("soft ware.zip");
    QList<QByteArray> bodies{variant == u"empty" ? QByteArray() : randomBytes(700 * 1024)};
    QList<Package> packages{servePackage(name, bodies[0])};
    Package& first = packages[0];
    if (variant == u"capitals")
        first.md5 = first.md5.toUpper();
    if (variant == u"nosize" || variant == u"nochecks")
        first.size.clear();
    if (variant == u"nochecks")
        first.md5.clear();
    if (variant == u"query")
        first.url += QStringLiteral("?build=7&arch=x86");
    if (variant == u"local") {
        writeFile(dir_->filePath(name), bodies[0]);
        first.url = QUrl::fromLocalFile(dir_->filePath(name)).toString();
        writeConfig(QUrl::fromLocalFile(dir_->path()).toString());
    }
    if (variant == u"two") {
        bodies.append(randomBytes(64 * 1024));
        packages.append(servePackage(QStringLiteral("FirmwareUpdatePackage_win.zip"), bodies[1]));
    }
    writeFile(installPath(QStringLiteral("UserSelection.xml")), selectionXml(packages));

    QVERIFY(agent_->Download());
    requireEnd(true, CHECKVERSION_STATE_DOWNLOADING_SUCCESS);
    if (QTest::currentTestFailed())
        return;

    QStringList expectedEntries{QStringLiteral("UpdateCfg.ini"),
                                QStringLiteral("UserSelection.xml")};
    for (qsizetype i = 0; i < packages.size(); ++i) {
        const std::vector<int> progress = callbacks_->progressOf(packages[i].fileName.toLatin1());
        QVERIFY(progress.size() >= 2);
        QCOMPARE(progress.front(), 0);
        QCOMPARE(progress.back(), 100);
        QVERIFY(std::adjacent_find(progress.begin(), progress.end(), std::greater_equal<int>()) ==
                progress.end());
        QCOMPARE(readFile(installPath(packages[i].fileName)), bodies[i]);
        expectedEntries.append(packages[i].fileName);
    }
    expectedEntries.sort();
    QCOMPARE(installEntries(), expectedEntries);
    if (variant == u"query")
        QCOMPARE(server_.requests(), QList<QByteArray>{"/pkg/soft%20ware.zip?build=7&arch=x86"});
}

void AgentLibraryTest::downloadRejectsBadPackages_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<bool>("fetched"); // the transfer starts, so a stale package goes too
    QTest::newRow("md5 mismatch") << QStringLiteral("md5") << true;
    QTest::newRow("more bytes than size") << QStringLiteral("bigger") << true;
    QTest::newRow("fewer bytes than size") << QStringLiteral("smaller") << true;
    QTest::newRow("http error") << QStringLiteral("404") << true;
    QTest::newRow("second package fails") << QStringLiteral("second") << true;
    QTest::newRow("local source of a network server") << QStringLiteral("localfile") << true;
    QTest::newRow("size not a number") << QStringLiteral("badsize") << false;
    QTest::newRow("md5 not a digest") << QStringLiteral("badmd5") << false;
    QTest::newRow("no selection file") << QStringLiteral("noselection") << false;
    QTest::newRow("selection not well-formed") << QStringLiteral("malformed") << false;
    QTest::newRow("selection without entries") << QStringLiteral("noentries") << false;
}

void AgentLibraryTest::downloadRejectsBadPackages()
{
    QFETCH(QString, variant);
    QFETCH(bool, fetched);
    const QByteArray body = randomBytes(200 * 1024);
    QList<Package> packages{servePackage(QStringLiteral("pkg.zip"), body)};
    Package& bad = packages[0];
    if (variant == u"md5")
        bad.md5 = md5Of("something else");
    if (variant == u"bigger")
        bad.size = QString::number(body.size() - 1);
    if (variant == u"smaller")
        bad.size = QString::number(body.size() + 1);
    if (variant == u"404")
        bad.url += QStringLiteral(".missing");
    if (variant == u"badsize")
        bad.size = QStringLiteral("200kB");
    if (variant == u"badmd5")
        bad.md5 = QStringLiteral("not-a-digest");
    if (variant == u"localfile") {
        writeFile(dir_->filePath(QStringLiteral("pkg.zip")), body);
        bad.url = QUrl::fromLocalFile(dir_->filePath(QStringLiteral("pkg.zip"))).toString();
    }
    if (variant == u"second") {
        packages.prepend(servePackage(QStringLiteral("first.zip"), randomBytes(1024)));
        packages[1].md5 = md5Of("something else");
    }
    QByteArray selection = selectionXml(variant == u"noentries" ? QList<Package>{} : packages);
    if (variant == u"malformed")
        selection.replace("</UpdateFiles>", "<UpdateFiles>");
    if (variant != u"noselection")
        writeFile(installPath(QStringLiteral("UserSelection.xml")), selection);
    if (fetched)
        writeFile(installPath(QStringLiteral("pkg.zip")), "stale package of an earlier run");

    QVERIFY(agent_->Download());
    requireEnd(false, CHECKVERSION_STATE_DOWNLOADING_FAILED);
    if (QTest::currentTestFailed())
        return;

    QStringList entries = installEntries();
    entries.removeOne(QStringLiteral("first.zip"));
    entries.removeOne(QStringLiteral("UserSelection.xml"));
    QCOMPARE(entries, QStringList{QStringLiteral("UpdateCfg.ini")});
    const std::vector<int> progress = callbacks_->progressOf("pkg.zip");
    QVERIFY(std::find(progress.begin(), progress.end(), 100) == progress.end());
    QCOMPARE(server_.requests().isEmpty(), !fetched || variant == u"localfile");
}

void AgentLibraryTest::downloadRefusesUnsafeNames_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("parent directory") << QStringLiteral("../x");
    QTest::newRow("sub directory") << QStringLiteral("a/b");
    QTest::newRow("absolute") << QStringLiteral("/x");
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("empty") << QString();
    QTest::newRow("control character") << QStringLiteral("bad\x01name");
    QTest::newRow("tab") << QStringLiteral("bad\tname");
    QTest::newRow("line feed") << QStringLiteral("bad\nname");
}

void AgentLibraryTest::downloadRefusesUnsafeNames()
{
    QFETCH(QString, fileName);
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("install/a")));
    const QByteArray body = randomBytes(4096);
    // A good entry first: nothing at all is fetched when any entry is refused.
    QList<Package> packages{servePackage(QStringLiteral("good.zip"), body)};
    packages.append(servePackage(QStringLiteral("unused.zip"), body));
    packages[1].fileName = fileName;
    writeFile(installPath(QStringLiteral("UserSelection.xml")), selectionXml(packages));

    QVERIFY(agent_->Download());
    requireEnd(false, CHECKVERSION_STATE_DOWNLOADING_FAILED);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(server_.requests().isEmpty());
    QCOMPARE(installEntries(),
             (QStringList{QStringLiteral("UpdateCfg.ini"), QStringLiteral("UserSelection.xml"),
                          QStringLiteral("a")}));
    QVERIFY(QDir(installPath(QStringLiteral("a"))).isEmpty());
    QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("install")});
}

void AgentLibraryTest::mirrorsTakeOverInTurn_data()
{
    // The package's own source, then its mirrors, each one of: "good"; "down"
    // (nothing listens); "500"; "wrong" (the same size, the last byte other);
    // "stalled" (stops sending halfway); "cut" (closes halfway); "ftp" (a base
    // the agent must not use).
    QTest::addColumn<QStringList>("origins");
    QTest::addColumn<int>("servedBy"); // who completes the file: 0 its own URL, -1 none
    QTest::addColumn<int>("halves");   // bytes served in all, in halves of the package

    QTest::newRow("own URL good: no mirror asked") << QStringList{"good", "500"} << 0 << 2;
    QTest::newRow("down, 500, wrong bytes and stalled are left in turn")
        << QStringList{"down", "500", "wrong", "stalled", "good"} << 4 << 4;
    QTest::newRow("joined bytes that are wrong start over on the next")
        << QStringList{"cut", "wrong", "good"} << 2 << 4;
    QTest::newRow("no mirror serves: fails, wrong bytes asked once")
        << QStringList{"500", "wrong"} << -1 << 2;
    QTest::newRow("a base that is no http URL is passed over")
        << QStringList{"500", "ftp", "good"} << 2 << 2;
}

void AgentLibraryTest::mirrorsTakeOverInTurn()
{
    QFETCH(QStringList, origins);
    QFETCH(int, servedBy);
    QFETCH(int, halves);
    const QByteArray body = randomBytes(PackageSize);
    QByteArray wrong = body;
    wrong.back() = static_cast<char>(~wrong.back());
    HttpReply stalled = fileReply(body);
    stalled.stallAt = body.size() / 2;
    stalled.stallMs = 4000;
    const QMap<QString, HttpReply> replies{{"good", fileReply(body)},
                                           {"500", HttpReply(500)},
                                           {"wrong", fileReply(wrong)},
                                           {"stalled", stalled},
                                           {"cut", droppedAt(body, 0.5)}};
    QStringList bases;
    for (qsizetype i = 0; i < origins.size(); ++i) {
        const QString path = QStringLiteral("/m%1").arg(i);
        server_.setReply(path.toLatin1() + "/pkg.zip", replies.value(origins[i]));
        bases << (origins[i] == u"down"  ? LocalHttpServer::closedPortUrl() + path
                  : origins[i] == u"ftp" ? QStringLiteral("ftp://127.0.0.1") + path
                                         : server_.url() + path);
    }
    const Package package{QStringLiteral("pkg.zip"), QString::number(body.size()), md5Of(body),
                          bases.takeFirst() + QStringLiteral("/pkg.zip")};
    writeFile(installPath(QStringLiteral("UserSelection.xml")), selectionXml({package}, bases));

    QVERIFY(agent_->Download());
    requireEnd(servedBy >= 0, servedBy >= 0 ? CHECKVERSION_STATE_DOWNLOADING_SUCCESS
                                            : CHECKVERSION_STATE_DOWNLOADING_FAILED);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(server_.bytesServed(), halves * body.size() / 2);
    QCOMPARE(readFile(installPath(QStringLiteral("pkg.zip.source"))),
             servedBy > 0 ? QByteArray::number(servedBy) : QByteArray("<unreadable>"));
    if (servedBy < 0)
        return;
    QCOMPARE(readFile(installPath(QStringLiteral("pkg.zip"))), body);
    // In order: none after the one that served was asked.
    for (const QByteArray& request : server_.requests())
        QVERIFY2(request.split('/').value(1).mid(1).toInt() <= servedBy, request.constData());
}

void AgentLibraryTest::stopEndsRunningTransfer_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::newRow("stop") << false;
    QTest::newRow("refuse") << true;
}

void AgentLibraryTest::stopEndsRunningTransfer()
{
    QFETCH(bool, refuse);
    const Package package = serveSlowPackage();
    writeFile(installPath(QStringLiteral("UserSelection.xml")), selectionXml({package}));
    QVERIFY(agent_->Download());
    QVERIFY(callbacks_->waitUntil(transferHasBegun));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(refuse ? agent_->RefuseDownload() : agent_->StopDownload());
    QVERIFY2(clock.elapsed() < 200, "the stop waited for the worker");
    requireEnd(false,
               refuse ? CHECKVERSION_STATE_DOWNLOADING_REFUSE : CHECKVERSION_STATE_NO_DOWNLOADING);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(clock.elapsed() < 2500, "the transfer ran on after the stop");
    verifyPartKept(QStringLiteral("slow.zip"), slowBody_);
}

void AgentLibraryTest::stopWhileIdleLeavesNextDownloadAlone()
{
    QVERIFY(!agent_->StopDownload());
    QVERIFY(!agent_->RefuseDownload());
    const QByteArray body = randomBytes(8192);
    const Package package = servePackage(QStringLiteral("pkg.zip"), body);
    writeFile(installPath(QStringLiteral("UserSelection.xml")), selectionXml({package}));

    QVERIFY(agent_->Download());
    requireEnd(true, CHECKVERSION_STATE_DOWNLOADING_SUCCESS);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(readFile(installPath(QStringLiteral("pkg.zip"))), body);
}

void AgentLibraryTest::unInitFromCallbackReturns()
{
    server_.setReply("/Description.xml", HttpReply{200, "<UpdateInfo/>"});
    std::atomic<bool> returned{false};
    callbacks_->onEvent = [&returned](const CallbackEvent&) {
        UnInit();
        returned = true;
    };
    QVERIFY(agent_->Update(UPDATE_MODE_MANUAL, clientInfo()));
    QTRY_VERIFY_WITH_TIMEOUT(returned, 5000);

    // The agent takes new work after it, on a new worker.
    RecordingCallbacks next;
    RegisterCMUpdaterInterface(&next);
    QVERIFY(agent_->Update(UPDATE_MODE_MANUAL, clientInfo()));
    QVERIFY(next.waitFor(Kind::NewVersion));
    UnInit();
    QCOMPARE(next.events().size(), std::size_t{1});
    QVERIFY(next.allFromOneThreadOtherThan(testThread_));
    QCOMPARE(callbacks_->events().size(), std::size_t{1});
}

void AgentLibraryTest::unInitEndsRunningDownloadSilently()
{
    const Package package = serveSlowPackage();
    writeFile(installPath(QStringLiteral("UserSelection.xml")), selectionXml({package}));
    QVERIFY(agent_->Download());
    QVERIFY(callbacks_->waitUntil(transferHasBegun));

    QElapsedTimer clock;
    clock.start();
    UnInit();
    QVERIFY2(clock.elapsed() < 2500, "the transfer ran on after UnInit");
    QVERIFY(callbacks_->values(Kind::Finished).empty());
    QCOMPARE(callbacks_->values(Kind::State), std::vector<int>{CHECKVERSION_STATE_DOWNLOADING});
    verifyPartKept(QStringLiteral("slow.zip"), slowBody_);
}

void AgentLibraryTest::interruptedTransferArrivesWhole_data()
{
    QTest::addColumn<QList<HttpReply>>("replies");
    QTest::addColumn<QByteArray>("agentLines");
    QTest::addColumn<qint64>("served"); // bytes the server sends in all
    QTest::addColumn<int>("leastMs");   // the pauses the agent must have waited

    const QByteArray body = randomBytes(PackageSize);
    const qint64 size = body.size();
    QTest::newRow("dropped at 30 % and at 70 %")
        << QList<HttpReply>{droppedAt(body, 0.3), droppedAt(body, 0.7), fileReply(body)}
        << FastRetries << size << 0;
    QTest::newRow("range ignored")
        << QList<HttpReply>{droppedAt(body, 0.3, true), droppedAt(body, 0.7, true),
                            [&body] {
                                HttpReply whole = fileReply(body);
                                whole.ignoreRange = true;
                                return whole;
                            }()}
        << FastRetries << size * 3 / 10 + size * 7 / 10 + size << 0;
    HttpReply stalled = fileReply(body);
    stalled.stallAt = body.size() / 2;
    stalled.stallMs = 4000;
    QTest::newRow("stalled past the stall time")
        << QList<HttpReply>{stalled, fileReply(body)} << FastRetries << size << 0;
    QTest::newRow("busy, with Retry-After")
        << QList<HttpReply>{droppedAt(body, 0.5), busy("1"), fileReply(body)}
        << QByteArray("RETRY_PAUSE=0.05\nRETRY_PAUSE_MAX=5\n") << size << 1000;
    QTest::newRow("busy, with a Retry-After date in the past")
        << QList<HttpReply>{busy("Wed, 21 Oct 2015 07:28:00 GMT"), fileReply(body)} << FastRetries
        << size << 0;
}

void AgentLibraryTest::interruptedTransferArrivesWhole()
{
    QFETCH(QList<HttpReply>, replies);
    QFETCH(QByteArray, agentLines);
    QFETCH(qint64, served);
    QFETCH(int, leastMs);
    const QByteArray body = replies.back().body;
    offerPackage(body, replies, agentLines);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(agent_->Download());
    requireEnd(true, CHECKVERSION_STATE_DOWNLOADING_SUCCESS);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(clock.elapsed() >= leastMs, "a Retry-After was not honoured");
    QVERIFY2(clock.elapsed() < leastMs + 3000, "the agent waited for the stalled connection");
    QCOMPARE(readFile(installPath(QStringLiteral("pkg.zip"))), body);
    QCOMPARE(server_.requests().size(), replies.size());
    QCOMPARE(server_.bytesServed(), served);
    verifyProgressOf(QStringLiteral("pkg.zip"));
    QCOMPARE(installEntries(),
             (QStringList{QStringLiteral("UpdateCfg.ini"), QStringLiteral("UserSelection.xml"),
                          QStringLiteral("pkg.zip")}));
}

void AgentLibraryTest::failureThatCannotPassIsNotRetried_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("leastMs");
    QTest::addColumn<int>("mostMs");

    QTest::newRow("not found") << HttpReply(404, "gone") << 1 << 0 << 1000;
    QTest::newRow("forbidden") << HttpReply(403) << 1 << 0 << 1000;
    QTest::newRow("redirect to a local file") << [] {
        HttpReply reply(302);
        reply.headers = "Location: file:///etc/passwd\r\n";
        return reply;
    }() << 1 << 0 << 1000;
    // Three tries: pauses of 0.05 and 0.1 s, lengthened to the half-second bound.
    QTest::newRow("busy for good") << busy("3600") << 3 << 1000 << 3000;
}

void AgentLibraryTest::failureThatCannotPassIsNotRetried()
{
    QFETCH(HttpReply, reply);
    QFETCH(int, requests);
    QFETCH(int, leastMs);
    QFETCH(int, mostMs);
    offerPackage(randomBytes(4096), {reply}, FastRetries);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(agent_->Download());
    requireEnd(false, CHECKVERSION_STATE_DOWNLOADING_FAILED);
    QVERIFY(clock.elapsed() >= leastMs && clock.elapsed() < mostMs);
    QCOMPARE(server_.requests().size(), requests);
    QCOMPARE(installEntries(),
             (QStringList{QStringLiteral("UpdateCfg.ini"), QStringLiteral("UserSelection.xml")}));
}

void AgentLibraryTest::partFromEarlierRun_data()
{
    QTest::addColumn<QByteArray>("etag"); // of the file in the second run
    QTest::addColumn<bool>("corrupt");    // a byte of the part changed between the runs

    QTest::newRow("same file: continued") << QByteArray("\"v1\"") << false;
    QTest::newRow("file changed: started over") << QByteArray("\"v2\"") << false;
    QTest::newRow("part corrupted: fetched again whole") << QByteArray("\"v1\"") << true;
}

void AgentLibraryTest::partFromEarlierRun()
{
    QFETCH(QByteArray, etag);
    QFETCH(bool, corrupt);
    const QByteArray body = randomBytes(PackageSize);
    const qint64 keptBytes = body.size() * 4 / 10;
    // The first run: dropped at 40 %, then a server that keeps failing.
    offerPackage(body, {droppedAt(body, 0.4), busy("0")}, FastRetries);
    QVERIFY(agent_->Download());
    requireEnd(false, CHECKVERSION_STATE_DOWNLOADING_FAILED);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(server_.requests().size(), 3);
    verifyPartKept(QStringLiteral("pkg.zip"), body);
    QCOMPARE(QFileInfo(installPath(QStringLiteral("pkg.zip.part"))).size(), keptBytes);
    if (corrupt) {
        QFile part(installPath(QStringLiteral("pkg.zip.part")));
        QVERIFY(part.open(QIODevice::ReadWrite));
        part.seek(keptBytes / 2);
        part.write(QByteArray(1, static_cast<char>(~body[keptBytes / 2])));
    }

    // The next run.
    server_.reset();
    registerNewCallbacks();
    offerPackage(body, {fileReply(body, etag)}, FastRetries);
    QVERIFY(agent_->Download());
    const bool sameFile = etag == "\"v1\"";
    requireEnd(true, CHECKVERSION_STATE_DOWNLOADING_SUCCESS);
    if (QTest::currentTestFailed())
        return;
    // A continued part that is wrong as a whole goes; the file comes again from its first byte.
    const qint64 continued = sameFile ? body.size() - keptBytes : body.size();
    QCOMPARE(server_.bytesServed(), corrupt ? continued + body.size() : continued);
    QStringList entries{QStringLiteral("UpdateCfg.ini"), QStringLiteral("UserSelection.xml")};
    QCOMPARE(readFile(installPath(QStringLiteral("pkg.zip"))), body);
    verifyProgressOf(QStringLiteral("pkg.zip"),
                     sameFile ? static_cast<int>(keptBytes * 100 / body.size()) : 0);
    entries.append(QStringLiteral("pkg.zip"));
    QCOMPARE(installEntries(), entries);
}

void AgentLibraryTest::ftpPartContinuedWithRest()
{
    // The throttled server pauses between its pieces; that is no stall here.
    qputenv("UPDATEAGENT_STALL_TIMEOUT", "10");
    const auto restoreStallTime = qScopeGuard([] { qputenv("UPDATEAGENT_STALL_TIMEOUT", "1"); });
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("ftp")));
    const QByteArray body = randomBytes(PackageSize); // four seconds at the server's pace
    writeFile(dir_->filePath(QStringLiteral("ftp/pkg.zip")), body);
    LocalFtpServer ftp(dir_->filePath(QStringLiteral("ftp")));
    QVERIFY(ftp.isRunning());
    const Package package{QStringLiteral("pkg.zip"), QString::number(body.size()), md5Of(body),
                          ftp.url() + QStringLiteral("/pkg.zip")};
    writeFile(installPath(QStringLiteral("UserSelection.xml")), selectionXml({package}));
    QVERIFY(agent_->Download());
    QVERIFY(callbacks_->waitUntil([](const std::vector<CallbackEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const CallbackEvent& event) {
            return event.kind == Kind::Progress && event.value >= 20;
        });
    }));
    QVERIFY(agent_->StopDownload());
    requireEnd(false, CHECKVERSION_STATE_NO_DOWNLOADING);
    if (QTest::currentTestFailed())
        return;
    verifyPartKept(QStringLiteral("pkg.zip"), body);
    const qint64 keptBytes = QFileInfo(installPath(QStringLiteral("pkg.zip.part"))).size();

    registerNewCallbacks();
    QVERIFY(agent_->Download());
    requireEnd(true, CHECKVERSION_STATE_DOWNLOADING_SUCCESS);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(readFile(installPath(QStringLiteral("pkg.zip"))), body);
    QTRY_COMPARE(ftp.retrievedBytes().size(), 2);
    QCOMPARE(ftp.retrievedBytes().back(), body.size() - keptBytes);
}

// The cap holds on the link: what the server's kernel took, with a send buffer
// of a few kilobytes, is what crossed, give or take those. A receive buffer of
// megabytes would have taken the first ones at full speed.
void AgentLibraryTest::rateCapHoldsOnTheLink()
{
    HttpReply reply = fileReply(randomBytes(PackageSize * 2));
    reply.sendBuffer = 4096;
    offerPackage(reply.body, {reply}, FastRetries + "MAX_RATE=64\n");

    QVERIFY(agent_->Download());
    QThread::sleep(10);
    const double kilobytesPerSecond = static_cast<double>(server_.bytesWritten()) / 1024 / 10;
    QVERIFY(agent_->StopDownload());
    requireEnd(false, CHECKVERSION_STATE_NO_DOWNLOADING);
    qInfo("MAX_RATE=64: %.1f kB/s over 10 s on the link", kilobytesPerSecond);
    QVERIFY2(kilobytesPerSecond >= 54 && kilobytesPerSecond <= 74,
             qPrintable(QString::number(kilobytesPerSecond)));
}

QTEST_GUILESS_MAIN(AgentLibraryTest)
#include "tst_agentlibrary.moc"
