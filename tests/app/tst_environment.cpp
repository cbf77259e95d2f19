#include "app/cleanprocess.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// What the caller's environment may say to a root updater: each variable is
// kept only where it names what the caller may use, and dropped otherwise.
class EnvironmentTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void keepsOnlyWhatTheCallerMayUse_data();
    void keepsOnlyWhatTheCallerMayUse();

private:
    QTemporaryDir dir;
    QMap<QByteArray, QByteArray> made; // "@what" -> a path made so
};

namespace {

// A terminal given to owner and group; its master stays open until the end.
QByteArray terminal(uid_t owner, gid_t group)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    const QByteArray name = master >= 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : "";
    return !name.isEmpty() && ::chown(name.constData(), owner, group) == 0 ? name : "";
}

// A bus address naming a listening socket of owner's.
QByteArray busAt(const QString& path, uid_t owner)
{
    sockaddr_un address{AF_UNIX, {}};
    const QByteArray name = QFile::encodeName(path);
    std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
    const bool made = ::bind(::socket(AF_UNIX, SOCK_STREAM, 0),
                             reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::chown(name.constData(), owner, owner) == 0;
    return made ? "unix:path=" + name : "";
}

// The socket a bus address names, by device and inode, and the address's
// options after its path.
QByteArray socketOf(const QByteArray& address)
{
    const qsizetype comma = address.indexOf(',');
    constexpr qsizetype prefix = sizeof "unix:path=" - 1;
    const QByteArray path = address.mid(prefix, comma < 0 ? -1 : comma - prefix);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return "no socket at " + path;
    return QByteArray::number(quint64(info.st_dev)) + ':' +
           QByteArray::number(quint64(info.st_ino)) +
           (comma < 0 ? QByteArray() : address.mid(comma));
}

} // namespace

void EnvironmentTest::initTestCase()
{
    if (::getuid() != 0)
        QSKIP("giving a file or a terminal to another user needs root");
    const group* dialout = ::getgrnam("dialout");
    QVERIFY(dialout != nullptr);
    // The caller (uid 65534) may pass through the directory, not into "closed".
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0711) == 0);
    QVERIFY(QDir(dir.path()).mkdir("closed"));
    made = {{"@caller's file", QFile::encodeName(dir.filePath("callers"))},
            {"@caller's file in a closed directory", QFile::encodeName(dir.filePath("closed/own"))},
            {"@root-only FIFO", QFile::encodeName(dir.filePath("fifo"))},
            {"@own file", QFile::encodeName(dir.filePath("own"))},
            {"@other's file", QFile::encodeName(dir.filePath("other"))},
            {"@link to own file", QFile::encodeName(dir.filePath("link"))},
            {"@own terminal", terminal(0, 0)},
            {"@other's terminal", terminal(65534, 5)},
            {"@serial port", terminal(65534, dialout->gr_gid)},
            {"@link to own terminal", QFile::encodeName(dir.filePath("modem"))},
            {"@own bus", busAt(dir.filePath("bus"), 0)},
            {"@caller's bus",
             busAt(dir.filePath("callers-bus"), 65534) + ",guid=0123456789abcdef0123456789abcdef"},
            {"@own file as bus", "unix:path=" + QFile::encodeName(dir.filePath("own"))}};
    for (const char* name : {"own", "other", "callers", "closed/own"}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("cookie") == 6);
    }
    for (const char* name :
         {"@other's file", "@caller's file", "@caller's file in a closed directory"})
        QVERIFY(::chown(made[name].constData(), 65534, 65534) == 0);
    QVERIFY(::mkfifo(made["@root-only FIFO"].constData(), 0600) == 0);
    QVERIFY(::chmod(QFile::encodeName(dir.filePath("closed")).constData(), 0700) == 0);
    QVERIFY(::symlink(made["@own file"].constData(), made["@link to own file"].constData()) == 0);
    QVERIFY(::symlink(made["@own terminal"].constData(),
                      made["@link to own terminal"].constData()) == 0);
}

void EnvironmentTest::keepsOnlyWhatTheCallerMayUse_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<uid_t>("caller"); // the real user id of a set-user-id start

    const auto row = [](const char* tag, const char* name, const char* value, bool kept) {
        QTest::newRow(tag) << QByteArray(name) << QByteArray(value) << kept << uid_t(0);
    };
    // Root looks at nothing for a caller that the caller could not open.
    const auto asUser = [](const char* tag, const char* value, bool kept,
                           const char* name = "XAUTHORITY") {
        QTest::newRow(tag) << QByteArray(name) << QByteArray(value) << kept << uid_t(65534);
    };
    asUser("caller's authority", "@caller's file", true);
    asUser("caller's authority in a closed directory", "@caller's file in a closed directory",
           false);
    asUser("root-only FIFO as authority", "@root-only FIFO", false);
    row("local display", "DISPLAY", ":0", true);
    row("local screen", "DISPLAY", ":10.1", true);
    row("display on a host", "DISPLAY", "127.0.0.1:7", false);
    row("display by protocol", "DISPLAY", "unix:0", false);
    row("display half a screen", "DISPLAY", ":0.", false);
    row("own authority", "XAUTHORITY", "@own file", true);
    row("authority through a link", "XAUTHORITY", "@link to own file", false);
    row("another user's authority", "XAUTHORITY", "@other's file", false);
    row("authority a device", "XAUTHORITY", "/dev/zero", false);
    row("plugin offscreen", "QT_QPA_PLATFORM", "offscreen", true);
    row("plugin xcb", "QT_QPA_PLATFORM", "xcb", true);
    row("plugin vnc", "QT_QPA_PLATFORM", "vnc", false);
    row("plugin with options", "QT_QPA_PLATFORM", "xcb:foo=1", false);
    row("own terminal", "BKSERIAL_DEVICE", "@own terminal", true);
    row("own terminal through a link", "BKSERIAL_DEVICE", "@link to own terminal", true);
    row("serial port", "BKSERIAL_DEVICE", "@serial port", true);
    row("another user's terminal", "BKSERIAL_DEVICE", "@other's terminal", false);
    row("not a terminal", "BKSERIAL_DEVICE", "/dev/null", false);
    const char* bus = "DBUS_SESSION_BUS_ADDRESS";
    row("own session bus", bus, "@own bus", true);
    asUser("caller's session bus", "@caller's bus", true, bus);
    row("another user's session bus", bus, "@caller's bus", false);
    row("session bus a regular file", bus, "@own file as bus", false);
    row("abstract session bus", bus, "unix:abstract=/tmp/dbus-x", false);
    row("session bus over TCP", bus, "tcp:host=127.0.0.1,port=4000", false);
    row("session bus with a nonce file", bus, "unix:path=/run/bus,noncefile=/tmp/n", false);
    row("proxy with credentials", "http_proxy", "http://ann:p%40ss@proxy.lan:3128/", true);
    row("proxy by address", "HTTPS_PROXY", "https://[fd00::1]:8080", true);
    row("proxy without a scheme", "https_proxy", "proxy.lan:3128", false);
    row("proxy of another scheme", "HTTP_PROXY", "socks5://proxy.lan:1080", false);
    row("proxy with a path", "http_proxy", "http://proxy.lan:3128/pac?x", false);
    row("proxy with a control character", "https_proxy", "http://proxy.lan:3128\r\n", false);
    row("proxy with a port out of range", "http_proxy", "http://proxy.lan:65536", false);
    row("hosts past the proxy", "no_proxy", "localhost, .example.com,10.0.0.0/8,*", true);
    row("hosts with a control character", "NO_PROXY", "localhost\x1b]0;", false);
}

void EnvironmentTest::keepsOnlyWhatTheCallerMayUse()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(bool, kept);
    QFETCH(uid_t, caller);
    const QByteArray given = made.value(value, value);
    QVERIFY(!given.isEmpty() && ::setenv(name.constData(), given.constData(), 1) == 0);

    QVERIFY(::setresuid(caller, 0, 0) == 0);
    cleanProcess();
    QVERIFY(::setresuid(0, 0, 0) == 0);

    // A caller who is not root and has no authority kept gets the null device.
    const char* result = std::getenv(name.constData());
    QCOMPARE(result != nullptr && QByteArray(result) != "/dev/null", kept);
    if (!kept)
        return;
    if (name == "XAUTHORITY") { // the updater's own copy, with the caller's bytes
        QFile copy(QFile::decodeName(result));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("cookie"));
    } else if (name == "BKSERIAL_DEVICE") { // the device itself, no link between
        char* resolved = ::realpath(given.constData(), nullptr);
        QCOMPARE(QByteArray(result), QByteArray(resolved));
        std::free(resolved);
    } else if (name == "DBUS_SESSION_BUS_ADDRESS") { // the caller's socket, held open
        QCOMPARE(socketOf(result), socketOf(given));
    } else {
        QCOMPARE(QByteArray(result), given);
    }
}

QTEST_GUILESS_MAIN(EnvironmentTest)
#include "tst_environment.moc"
