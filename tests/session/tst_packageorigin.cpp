// The mirror the agent noted beside a package, as the updater names it: only
// a mirror of the signed description, never with its user name or password.

#include "session/packageorigin.h"

#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class PackageOriginTest final : public QObject {
    Q_OBJECT

private slots:
    void noteNamesOnlyADescribedMirror_data();
    void noteNamesOnlyADescribedMirror();
};

void PackageOriginTest::noteNamesOnlyADescribedMirror_data()
{
    QTest::addColumn<QByteArray>("note"); // beside sw.zip; empty: none
    QTest::addColumn<QString>("named");

    QTest::newRow("first mirror") << QByteArray("1") << "https://a.example/u";
    QTest::newRow("second, past a comment, without its password")
        << QByteArray("2\n") << "https://b.example/pub/";
    QTest::newRow("own URL: no note") << QByteArray() << QString();
    QTest::newRow("past the list") << QByteArray("3") << QString();
    QTest::newRow("zero") << QByteArray("0") << QString();
    QTest::newRow("no number") << QByteArray("../x") << QString();
    QTest::newRow("a note of a megabyte") << QByteArray(1 << 20, '1') << QString();
}

void PackageOriginTest::noteNamesOnlyADescribedMirror()
{
    QFETCH(QByteArray, note);
    QFETCH(QString, named);
    QTemporaryDir dir;
    QDomDocument description;
    QVERIFY(description.setContent(
        QByteArray("<D><Info/><Packages/><Servers><Server/><Mirror>https://a.example/u</Mirror>"
                   "<!-- b --><Mirror>https://user:secret@b.example/pub/</Mirror></Servers></D>")));
    QFile file(dir.filePath("sw.zip.source"));
    QVERIFY(note.isEmpty() || (file.open(QIODevice::WriteOnly) && file.write(note) > 0));
    file.close();

    QCOMPARE(servingMirror(dir.path(), "sw.zip", description), named);
    QVERIFY(!file.exists()); // read once
}

QTEST_GUILESS_MAIN(PackageOriginTest)
#include "tst_packageorigin.moc"
