// The agent's parts that need no transfer: the selection reader, the name check,
// the composed sources, the check address, progress, the streaming digest, the
// reading of response headers, the identity of partial files, the retry schedule,
// the proxy's rules and the stall watch.

#include "Md5Pipe.h"
#include "PackageSource.h"
#include "PartialFile.h"
#include "ProgressReporter.h"
#include "ProxyRules.h"
#include "ResponseHeaders.h"
#include "RetryPolicy.h"
#include "Selection.h"
#include "Settings.h"
#include "StallWatch.h"
#include "VersionCheck.h"

#include <QCryptographicHash>
#include <QTest>

#include <cstring>

namespace {

constexpr char UpdaterSelection[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><UpdateConfig><UpdateFiles>"
    "<UpdateFile Filename=\"CM &amp; co.zip\" Size=\"1024\" MD5=\"ABC\" "
    "URL=\"http://h/get?id=1&amp;k=&lt;2&gt;\"></UpdateFile>"
    "<UpdateFile Filename=\"fw.zip\" Size=\"\" MD5=\"\" URL=\"fw/fw.zip\"></UpdateFile>"
    "</UpdateFiles><Ftp><Server><IP>10.0.0.1</IP><Port>2121</Port><UserName>user</UserName>"
    "<Password>p&amp;&quot;w</Password></Server></Ftp></UpdateConfig>";

QStringList entriesOf(const updateagent::Selection& selection)
{
    QStringList entries;
    for (const updateagent::UpdateFileEntry& entry : selection.files)
        entries.append(QStringList{entry.fileName, entry.size, entry.md5, entry.url}.join(u'|'));
    return entries;
}

} // namespace

class AgentPartsTest final : public QObject {
    Q_OBJECT

private slots:
    void parseSelection_data();
    void parseSelection();
    void plainFileName_data();
    void plainFileName();
    void packageSource_data();
    void packageSource();
    void descriptionUrl_data();
    void descriptionUrl();
    void descriptionUrlStopsAtFieldEnd();
    void progress_data();
    void progress();
    void md5Pipe_data();
    void md5Pipe();
    void responseHeaders_data();
    void responseHeaders();
    void partIdentity_data();
    void partIdentity();
    void retrySchedule_data();
    void retrySchedule();
    void proxyRules_data();
    void proxyRules();
    void stallWatch_data();
    void stallWatch();
};

void AgentPartsTest::parseSelection_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("server");

    QTest::newRow("as the updater writes it")
        << QByteArray(UpdaterSelection) << true
        << QStringList{QStringLiteral("CM & co.zip|1024|ABC|http://h/get?id=1&k=<2>"),
                       QStringLiteral("fw.zip|||fw/fw.zip")}
        << QStringList{QStringLiteral("10.0.0.1"), QStringLiteral("2121"), QStringLiteral("user"),
                       QStringLiteral("p&\"w")};
    QTest::newRow("unknown elements and no server")
        << QByteArray("<UpdateConfig><Note>x</Note><UpdateFiles><Other/>"
                      "<UpdateFile Filename=\"a\"/></UpdateFiles></UpdateConfig>")
        << true << QStringList{QStringLiteral("a|||")} << QStringList{{}, {}, {}, {}};
    QTest::newRow("bare ampersand") << QByteArray("<UpdateConfig><UpdateFiles><UpdateFile "
                                                  "URL=\"http://h/?a=1&b=2\"/></UpdateFiles>"
                                                  "</UpdateConfig>")
                                    << false << QStringList() << QStringList();
    QTest::newRow("other root") << QByteArray("<Config><UpdateFiles/></Config>") << false
                                << QStringList() << QStringList();
    QTest::newRow("cut short") << QByteArray(UpdaterSelection).chopped(3) << false << QStringList()
                               << QStringList();
    QTest::newRow("junk after the root")
        << QByteArray(UpdaterSelection) + "<More/>" << false << QStringList() << QStringList();
    QTest::newRow("empty") << QByteArray() << false << QStringList() << QStringList();
}

void AgentPartsTest::parseSelection()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, valid);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, server);

    const std::optional<updateagent::Selection> selection = updateagent::parseSelection(document);
    QCOMPARE(selection.has_value(), valid);
    if (!selection)
        return;
    QCOMPARE(entriesOf(*selection), entries);
    const updateagent::FtpServer& ftp = selection->server;
    QCOMPARE((QStringList{ftp.ip, ftp.port, ftp.userName, ftp.password}), server);
}

void AgentPartsTest::plainFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    QTest::newRow("package") << QStringLiteral("CMUpdate_1.2.zip") << true;
    QTest::newRow("spaces and non-ASCII") << QStringLiteral("Paket für Modem.zip") << true;
    QTest::newRow("leading dots") << QStringLiteral("..hidden") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("dot dot") << QStringLiteral("..") << false;
    QTest::newRow("parent") << QStringLiteral("../x") << false;
    QTest::newRow("sub directory") << QStringLiteral("a/b") << false;
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
    QTest::newRow("trailing slash") << QStringLiteral("x/") << false;
    QTest::newRow("control character") << QStringLiteral("a\x01"
                                                         "b")
                                       << false;
    QTest::newRow("line feed") << QStringLiteral("a\nb") << false;
    QTest::newRow("delete") << QStringLiteral("a\x7f") << false;
    QTest::newRow("C1 control") << QString(QChar(0x85)) << false;
}

void AgentPartsTest::plainFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(updateagent::isPlainFileName(name), plain);
}

void AgentPartsTest::packageSource_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("expected"); // null: no source
    QTest::addColumn<bool>("withLogin");

    const QString ip = QStringLiteral("192.0.2.7");
    const QString port = QStringLiteral("2121");
    QTest::newRow("absolute http") << QStringLiteral("http://h/a?b=1&c=2") << ip << port
                                   << QStringLiteral("http://h/a?b=1&c=2") << false;
    QTest::newRow("absolute with a space") << QStringLiteral("http://h/My File.zip") << ip << port
                                           << QStringLiteral("http://h/My%20File.zip") << false;
    QTest::newRow("absolute ftp keeps its own login")
        << QStringLiteral("ftp://x:y@h/f.zip") << ip << port << QStringLiteral("ftp://x:y@h/f.zip")
        << false;
    QTest::newRow("relative path") << QStringLiteral("pkg/fw.zip") << ip << port
                                   << QStringLiteral("ftp://192.0.2.7:2121/pkg/fw.zip") << true;
    QTest::newRow("leading slash") << QStringLiteral("/pkg/fw.zip") << ip << port
                                   << QStringLiteral("ftp://192.0.2.7:2121/pkg/fw.zip") << true;
    QTest::newRow("no url: the file name")
        << QString() << ip << port << QStringLiteral("ftp://192.0.2.7:2121/pkg.zip") << true;
    QTest::newRow("space escaped, escapes kept")
        << QStringLiteral("a b%20c.zip") << ip << port
        << QStringLiteral("ftp://192.0.2.7:2121/a%20b%20c.zip") << true;
    QTest::newRow("no port") << QStringLiteral("f.zip") << ip << QString()
                             << QStringLiteral("ftp://192.0.2.7/f.zip") << true;
    QTest::newRow("padded address")
        << QStringLiteral("f.zip") << QStringLiteral(" 192.0.2.7 ") << QStringLiteral(" 21 ")
        << QStringLiteral("ftp://192.0.2.7:21/f.zip") << true;
    QTest::newRow("IPv6") << QStringLiteral("f.zip") << QStringLiteral("::1") << port
                          << QStringLiteral("ftp://[::1]:2121/f.zip") << true;
    QTest::newRow("no address") << QStringLiteral("f.zip") << QString() << port << QString()
                                << false;
    QTest::newRow("port not a number")
        << QStringLiteral("f.zip") << ip << QStringLiteral("ftp") << QString() << false;
    QTest::newRow("port out of range")
        << QStringLiteral("f.zip") << ip << QStringLiteral("70000") << QString() << false;
    QTest::newRow("port zero") << QStringLiteral("f.zip") << ip << QStringLiteral("0") << QString()
                               << false;
}

void AgentPartsTest::packageSource()
{
    QFETCH(QString, url);
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(QString, expected);
    QFETCH(bool, withLogin);

    const updateagent::UpdateFileEntry entry{QStringLiteral("pkg.zip"), {}, {}, url};
    const updateagent::FtpServer server{ip, port, QStringLiteral("user"), QStringLiteral("p@ss:w")};
    const std::optional<updateagent::TransferRequest> source =
        updateagent::packageSource(entry, server);
    QCOMPARE(source.has_value(), !expected.isNull());
    if (!source)
        return;
    QCOMPARE(QString::fromStdString(source->url), expected);
    QCOMPARE(source->userName, withLogin ? std::string("user") : std::string());
    QCOMPARE(source->password, withLogin ? std::string("p@ss:w") : std::string());
}

void AgentPartsTest::descriptionUrl_data()
{
    QTest::addColumn<QString>("serverUrl");
    QTest::addColumn<QString>("expected");

    const QString query = QStringLiteral("?os=linux&device=RX%20481&softwareVersion=1.2%2B3"
                                         "&firmwareVersion=&imei=35&clientGroup=a%26b%3Dc"
                                         "&language=%C3%A9");
    QTest::newRow("http") << QStringLiteral("http://h:8080/up")
                          << QStringLiteral("http://h:8080/up/Description.xml") + query;
    QTest::newRow("https, trailing slashes")
        << QStringLiteral("HTTPS://h/up//")
        << QStringLiteral("https://h/up/Description.xml") + query;
    QTest::newRow("ftp has no query")
        << QStringLiteral("ftp://h/up") << QStringLiteral("ftp://h/up/Description.xml");
    QTest::newRow("local directory")
        << QStringLiteral("file:///srv/up/") << QStringLiteral("file:///srv/up/Description.xml");
}

void AgentPartsTest::descriptionUrl()
{
    QFETCH(QString, serverUrl);
    QFETCH(QString, expected);

    _CLIENT_INFO client;
    _CLIENT_INFO::copyField(client.os, "linux");
    _CLIENT_INFO::copyField(client.device, "RX 481");
    _CLIENT_INFO::copyField(client.softwareVersion, "1.2+3");
    _CLIENT_INFO::copyField(client.imei, "35");
    _CLIENT_INFO::copyField(client.clientGroup, "a&b=c");
    _CLIENT_INFO::copyField(client.language, "\xC3\xA9");
    QCOMPARE(QString::fromStdString(updateagent::descriptionUrl(serverUrl.toStdString(), client)),
             expected);
}

void AgentPartsTest::descriptionUrlStopsAtFieldEnd()
{
    _CLIENT_INFO client;
    std::memset(client.imei, 'x', sizeof(client.imei)); // no terminator
    _CLIENT_INFO::copyField(client.clientGroup, "next");
    const std::string url = updateagent::descriptionUrl("http://h", client);
    QVERIFY(url.find("&imei=" + std::string(_CLIENT_INFO::FieldSize, 'x') + "&clientGroup=next") !=
            std::string::npos);
}

void AgentPartsTest::progress_data()
{
    QTest::addColumn<QList<qint64>>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QList<int>>("reports");

    QTest::newRow("whole percentages only")
        << QList<qint64>{0, 5, 10, 10, 15, 999, 1000} << qint64(1000) << QList<int>{0, 1, 99, 100};
    QTest::newRow("thirds") << QList<qint64>{1, 2, 3} << qint64(3)
                            << QList<int>{0, 33, 66, 99, 100};
    QTest::newRow("unknown size") << QList<qint64>{10, 20} << qint64(0) << QList<int>{0, 100};
    QTest::newRow("never backwards")
        << QList<qint64>{50, 40, 60} << qint64(100) << QList<int>{0, 50, 60, 100};
    QTest::newRow("beyond the total")
        << QList<qint64>{200} << qint64(100) << QList<int>{0, 99, 100};
    QTest::newRow("large file") << QList<qint64>{qint64(1) << 40} << (qint64(1) << 41)
                                << QList<int>{0, 50, 100};
}

void AgentPartsTest::progress()
{
    QFETCH(QList<qint64>, received);
    QFETCH(qint64, total);
    QFETCH(QList<int>, reports);

    QList<int> reported;
    updateagent::ProgressReporter reporter([&reported](int percent) { reported.append(percent); });
    reporter.start();
    for (const qint64 bytes : received)
        reporter.update(bytes, total);
    reporter.finish();
    reporter.finish();
    QCOMPARE(reported, reports);
}

void AgentPartsTest::md5Pipe_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunk");

    constexpr int Block = 1 << 20;
    QTest::newRow("nothing") << 0 << 1;
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("just under a block") << Block - 1 << 4096;
    QTest::newRow("one block") << Block << Block;
    QTest::newRow("just over a block") << Block + 1 << 100000;
    QTest::newRow("many blocks, odd pieces") << 11 * Block / 2 << 7777;
}

void AgentPartsTest::md5Pipe()
{
    QFETCH(int, size);
    QFETCH(int, chunk);

    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131) ^ (i >> 9));
    updateagent::Md5Pipe pipe;
    for (int offset = 0; offset < size; offset += chunk)
        pipe.feed(data.constData() + offset,
                  static_cast<std::size_t>(std::min(chunk, size - offset)));
    QCOMPARE(pipe.finish(), QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

void AgentPartsTest::responseHeaders_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("validator");
    QTest::addColumn<QList<qint64>>("range"); // first and complete length; empty: none
    QTest::addColumn<int>("retryAfter");      // seconds at 60 s past the epoch; -1: none

    const QByteArray status = "HTTP/1.1 206 Partial Content\r\n";
    const QByteArray lastModified = "Last-Modified: Wed, 21 Oct 2015 07:28:00 GMT\r\n";
    QTest::newRow("strong tag, range")
        << QList<QByteArray>{status, "ETag: \"abc\"\r\n", lastModified,
                             "content-range: bytes 100-199/200\r\n"}
        << QByteArray("\"abc\"") << QList<qint64>{100, 200} << -1;
    QTest::newRow("weak tag: the date instead")
        << QList<QByteArray>{status, "ETag: W/\"abc\"\r\n", lastModified}
        << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << QList<qint64>{} << -1;
    QTest::newRow("length unknown") << QList<QByteArray>{status, "Content-Range: bytes 5-9/*"}
                                    << QByteArray() << QList<qint64>{5, -1} << -1;
    for (const char* range : {"bytes 9-5/20", "bytes -5/20", "bytes 5-9/8", "bytes=5-9/20",
                              "bytes 5-9/20x", "bytes +5-9/20", "bytes 99999999999999999-1/2"})
        QTest::newRow(range) << QList<QByteArray>{status, "Content-Range: " + QByteArray(range)}
                             << QByteArray() << QList<qint64>{} << -1;
    QTest::newRow("control character")
        << QList<QByteArray>{status, "ETag: \"a\x01b\""} << QByteArray() << QList<qint64>{} << -1;
    QTest::newRow("a redirect's headers forgotten")
        << QList<QByteArray>{"HTTP/1.1 302 Found", "ETag: \"old\"", "Retry-After: 5",
                             "HTTP/1.1 200 OK"}
        << QByteArray() << QList<qint64>{} << -1;
    QTest::newRow("Retry-After in seconds")
        << QList<QByteArray>{"HTTP/1.1 503 x", "Retry-After: 120\r\n"} << QByteArray()
        << QList<qint64>{} << 120;
    QTest::newRow("Retry-After as a date")
        << QList<QByteArray>{"HTTP/1.1 503 x", "Retry-After: Thu, 01 Jan 1970 00:03:00 GMT"}
        << QByteArray() << QList<qint64>{} << 120;
    QTest::newRow("Retry-After in the past")
        << QList<QByteArray>{"HTTP/1.1 503 x", "Retry-After: Thu, 01 Jan 1970 00:00:01 GMT"}
        << QByteArray() << QList<qint64>{} << 0;
    for (const char* garbage : {"soon", "-5", "1.5", ""})
        QTest::newRow(qPrintable(QStringLiteral("Retry-After \"%1\"").arg(garbage)))
            << QList<QByteArray>{"HTTP/1.1 503 x", "Retry-After: " + QByteArray(garbage)}
            << QByteArray() << QList<qint64>{} << -1;
}

void AgentPartsTest::responseHeaders()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, validator);
    QFETCH(QList<qint64>, range);
    QFETCH(int, retryAfter);

    updateagent::ResponseHeaders headers;
    for (const QByteArray& line : lines)
        headers.add(line.toStdString());
    QCOMPARE(QByteArray::fromStdString(headers.validator()), validator);
    const std::optional<updateagent::ContentRange> parsed = headers.contentRange();
    const QList<qint64> parsedRange =
        parsed ? QList<qint64>{parsed->first, parsed->completeLength} : QList<qint64>();
    QCOMPARE(parsedRange, range);
    const std::optional<std::chrono::seconds> pause = headers.retryAfter(60);
    QCOMPARE(pause ? static_cast<int>(pause->count()) : -1, retryAfter);
}

void AgentPartsTest::partIdentity_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");

    const QByteArray md5 = "0123456789abcdef0123456789abcdef";
    QTest::newRow("all three") << "size=1048576\nmd5=" + md5 + "\nvalidator=\"v1\"\n" << true;
    QTest::newRow("only a validator") << QByteArray("size=\nmd5=\nvalidator=modified 7\n") << true;
    QTest::newRow("negative size") << "size=-1\nmd5=" + md5 + "\nvalidator=\n" << false;
    QTest::newRow("size not digits") << "size=1e3\nmd5=" + md5 + "\nvalidator=\n" << false;
    QTest::newRow("md5 in capitals") << "size=1\nmd5=" + md5.toUpper() + "\nvalidator=\n" << false;
    QTest::newRow("md5 short") << QByteArray("size=1\nmd5=abc\nvalidator=\n") << false;
    QTest::newRow("control character") << "size=1\nmd5=" + md5 + "\nvalidator=a\tb\n" << false;
    QTest::newRow("line missing") << "size=1\nmd5=" + md5 + "\n" << false;
    QTest::newRow("line more") << "size=1\nmd5=" + md5 + "\nvalidator=\nx=1\n" << false;
    QTest::newRow("keys swapped") << "md5=" + md5 + "\nsize=1\nvalidator=\n" << false;
    QTest::newRow("validator too long")
        << "size=1\nmd5=" + md5 + "\nvalidator=" + QByteArray(300, 'x') + '\n'
        << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void AgentPartsTest::partIdentity()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);

    const std::optional<updateagent::PartIdentity> identity = updateagent::parseIdentity(text);
    QCOMPARE(identity.has_value(), valid);
    if (identity)
        QCOMPARE(updateagent::identityText(*identity), text);
}

void AgentPartsTest::retrySchedule_data()
{
    // One try's end: whether it brought bytes, its Retry-After in seconds (-1: none)
    // and when it ended, in ms after the first failure.
    QTest::addColumn<QList<QList<int>>>("failures");
    QTest::addColumn<QList<int>>("pauses"); // ms; -1: given up
    QTest::addColumn<int>("longestMs");
    QTest::addColumn<int>("totalMs");

    QTest::newRow("pauses double up to the longest")
        << QList<QList<int>>{{0, -1, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}}
        << QList<int>{100, 200, 350, -1} << 350 << 100000;
    QTest::newRow("new bytes start the pauses and the count afresh")
        << QList<QList<int>>{{0, -1, 0}, {0, -1, 0}, {1, -1, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}}
        << QList<int>{100, 200, 100, 200, 400, -1} << 5000 << 100000;
    QTest::newRow("Retry-After lengthens a pause")
        << QList<QList<int>>{{0, 2, 0}, {0, 0, 0}} << QList<int>{2000, 200} << 5000 << 100000;
    QTest::newRow("Retry-After bounded by the longest")
        << QList<QList<int>>{{0, 3600, 0}} << QList<int>{5000} << 5000 << 100000;
    QTest::newRow("no try starts after the total time")
        << QList<QList<int>>{{0, -1, 0}, {1, -1, 850}, {1, -1, 950}} << QList<int>{100, 100, -1}
        << 5000 << 1000;
}

void AgentPartsTest::retrySchedule()
{
    QFETCH(QList<QList<int>>, failures);
    QFETCH(QList<int>, pauses);
    QFETCH(int, longestMs);
    QFETCH(int, totalMs);

    updateagent::RetryLimits limits;
    limits.tries = 3;
    limits.firstPause = std::chrono::milliseconds(100);
    limits.longestPause = std::chrono::milliseconds(longestMs);
    limits.totalTime = std::chrono::milliseconds(totalMs);
    updateagent::RetrySchedule schedule(limits);
    const auto start = updateagent::RetrySchedule::Clock::now();
    QList<int> given;
    for (const QList<int>& failure : failures) {
        const std::optional<std::chrono::seconds> retryAfter =
            failure[1] >= 0 ? std::optional(std::chrono::seconds(failure[1])) : std::nullopt;
        const auto pause = schedule.next(failure[0] != 0, retryAfter,
                                         start + std::chrono::milliseconds(failure[2]));
        given.append(pause ? static_cast<int>(pause->count()) : -1);
    }
    QCOMPARE(given, pauses);
}

using Variables = QMap<QByteArray, QByteArray>;
using Arrivals = QMap<int, int>; // second -> bytes

void AgentPartsTest::proxyRules_data()
{
    QTest::addColumn<QByteArray>("setting"); // PROXY
    QTest::addColumn<Variables>("environment");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("proxy"); // what curl gets; empty: a direct link
    QTest::addColumn<QByteArray>("user");  // "user:password" as curl gets them apart
    QTest::addColumn<QByteArray>("shown"); // in lines

    const Variables none;
    const Variables both{{"http_proxy", "http://env:3128"}, {"https_proxy", "http://tls:3129"}};
    const QByteArray http = "http://updates.example.com/Description.xml";
    const QByteArray https = "https://updates.example.com/Description.xml";
    QTest::newRow("setting") << QByteArray("http://proxy.lan:8080") << none << http
                             << QByteArray("http://proxy.lan:8080") << QByteArray(":")
                             << QByteArray("proxy.lan:8080");
    QTest::newRow("setting with credentials, masked in lines")
        << QByteArray("http://ann:s%40cret@10.0.0.1:3128/") << none << https
        << QByteArray("http://10.0.0.1:3128") << QByteArray("ann:s@cret")
        << QByteArray("***@10.0.0.1:3128");
    QTest::newRow("setting wins over the variables and no_proxy")
        << QByteArray("https://proxy.lan") << Variables{{"no_proxy", "*"}, {"http_proxy", "x"}}
        << http << QByteArray("https://proxy.lan:1080") << QByteArray(":")
        << QByteArray("proxy.lan:1080");
    QTest::newRow("none is a direct link")
        << QByteArray("None") << both << http << QByteArray() << QByteArray(":") << QByteArray();
    QTest::newRow("malformed setting leaves it to the variables")
        << QByteArray("socks5://proxy.lan:1080") << both << http << QByteArray("http://env:3128")
        << QByteArray(":") << QByteArray("env:3128");
    QTest::newRow("http_proxy for http")
        << QByteArray() << both << http << QByteArray("http://env:3128") << QByteArray(":")
        << QByteArray("env:3128");
    QTest::newRow("https_proxy for https")
        << QByteArray() << both << https << QByteArray("http://tls:3129") << QByteArray(":")
        << QByteArray("tls:3129");
    QTest::newRow("upper case when lower is absent")
        << QByteArray() << Variables{{"HTTPS_PROXY", "http://u:p@up:1"}} << https
        << QByteArray("http://up:1") << QByteArray("u:p") << QByteArray("***@up:1");
    QTest::newRow("no_proxy names the domain")
        << QByteArray()
        << Variables{{"http_proxy", "http://env:3128"}, {"NO_PROXY", "x, .Example.com"}} << http
        << QByteArray() << QByteArray(":") << QByteArray();
    QTest::newRow("no_proxy names another domain")
        << QByteArray() << Variables{{"http_proxy", "http://env:3128"}, {"no_proxy", "ample.com"}}
        << http << QByteArray("http://env:3128") << QByteArray(":") << QByteArray("env:3128");
    QTest::newRow("variable with a control character")
        << QByteArray() << Variables{{"http_proxy", "http://env:3128\n"}} << http << QByteArray()
        << QByteArray(":") << QByteArray();
    QTest::newRow("local files go direct")
        << QByteArray() << both << QByteArray("file:///srv/Description.xml") << QByteArray()
        << QByteArray(":") << QByteArray();
}

void AgentPartsTest::proxyRules()
{
    QFETCH(QByteArray, setting);
    QFETCH(Variables, environment);
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, proxy);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, shown);
    const updateagent::Environment variables =
        [&environment](const char* name) -> std::optional<std::string> {
        if (!environment.contains(name))
            return std::nullopt;
        return environment.value(name).toStdString();
    };

    const updateagent::Proxy used = updateagent::proxyFor(
        updateagent::proxySetting(setting.toStdString()), url.toStdString(), variables);
    QCOMPARE(QByteArray::fromStdString(used.url), proxy);
    QCOMPARE(QByteArray::fromStdString(used.userName + ':' + used.password), user);
    QCOMPARE(QByteArray::fromStdString(used.direct() ? std::string() : used.shown()), shown);
}

void AgentPartsTest::stallWatch_data()
{
    // Bytes arriving at whole seconds from the start; the watch is asked every second.
    QTest::addColumn<Arrivals>("arrivals");
    QTest::addColumn<int>("leftAt"); // the second the link is left; -1: never within a minute

    QTest::newRow("silent from the start") << Arrivals{} << 30;
    QTest::newRow("stops mid-package: left one window after the last byte")
        << Arrivals{{0, 50000}, {12, 50000}} << 42;
    QTest::newRow("a trickle under the least bytes") << Arrivals{{5, 999}, {34, 999}} << 30;
    QTest::newRow("the least bytes in every window keep it")
        << Arrivals{{5, 1024}, {34, 1024}} << -1;
}

void AgentPartsTest::stallWatch()
{
    QFETCH(Arrivals, arrivals);
    QFETCH(int, leftAt);
    // The defaults: 1 kB in 30 s.
    const updateagent::TransferLimits limits;
    const auto start = updateagent::StallWatch::Clock::now();
    updateagent::StallWatch watch(std::chrono::seconds(limits.stallTimeoutSeconds),
                                  limits.stallBytes, start);
    int left = -1;
    for (int second = 0; second <= 60 && left < 0; ++second) {
        watch.arrived(arrivals.value(second));
        if (watch.stalled(start + std::chrono::seconds(second)))
            left = second;
    }
    QCOMPARE(left, leftAt);
}

QTEST_GUILESS_MAIN(AgentPartsTest)
#include "tst_agentparts.moc"
