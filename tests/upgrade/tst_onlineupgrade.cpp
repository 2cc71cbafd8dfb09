// The version check of the console against a real HTTP server on 127.0.0.1.
#include "httptestserver.h"
#include "testzip.h"

#include "core/appcontext.h"
#include "platform/processlauncher.h"
#include "support/recordinglauncher.h"
#include "support/recordingmessageboxes.h"
#include "support/testsigner.h"
#include "upgrade/onlineupgrade.h"
#include "upgrade/upgradeserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;
using namespace garvina;
using test::HttpTestServer;

Q_DECLARE_METATYPE(garvina::MsgIcon)

namespace {

const QByteArray kVersionPath = "/up/up.txt";
const QByteArray kManifestPath = "/up/up.txt.sig";
const QString kBadSignature = u"升级文件的签名无效,不能升级!"_s;

bool touch(const QString &path)
{
    QFile f(path);
    // A program that does as the upgrade program's download does when it succeeds: nothing to say.
    return f.open(QIODevice::WriteOnly) && f.write("#!/bin/sh\n") > 0 &&
           f.setPermissions(f.permissions() | QFile::ExeOwner);
}

} // namespace

class TestOnlineUpgrade : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<HttpTestServer> m_server;
    test::RecordingMessageBoxes m_boxes;
    test::RecordingLauncher m_launcher;
    AppContext m_ctx;
    std::unique_ptr<test::TestSigner> m_signer;
    int m_ended = 0;

    std::function<void()> endHook()
    {
        return [this]() {
            ++m_ended;
        };
    }
    void setServer(const QString &setting) const { m_ctx.writeConfig(u"upgrade"_s, u"server"_s, setting); }
    /// The version file, and beside it the manifest the publisher signed for that version.
    void serveVersion(const QByteArray &body, int status = 200) const
    {
        m_server->setRoute(kVersionPath, {status, body, HttpTestServer::Kind::Normal, 0, -1, {}});
        serveManifest(m_signer->manifest(QString::fromUtf8(body.trimmed()), "package"));
    }
    void serveManifest(const QByteArray &manifest, int status = 200) const
    {
        m_server->setRoute(kManifestPath, {status, manifest, HttpTestServer::Kind::Normal, 0, -1, {}});
    }
    void check(int timeoutMs = kVersionFetchTimeoutMs)
    {
        f_online_upgrade(m_ctx, endHook(), timeoutMs, m_signer->publicKey());
    }
    void verifyOnlyBox(const QString &title, const QString &text, MsgIcon icon) const
    {
        QCOMPARE(m_boxes.shown.size(), 1);
        QCOMPARE(m_boxes.last().title, title);
        QCOMPARE(m_boxes.last().text, text);
        QCOMPARE(m_boxes.last().icon, icon);
        QCOMPARE(m_boxes.last().buttons, MsgButtons::Ok);
    }
    void verifyNothingStarted() const
    {
        QVERIFY(m_launcher.calls.isEmpty());
        QCOMPARE(m_ended, 0);
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_server = std::make_unique<HttpTestServer>();
        QVERIFY(m_server->isListening());
        m_boxes = {};
        m_launcher.calls.clear();
        m_launcher.forward = nullptr;
        m_ended = 0;
        m_signer = std::make_unique<test::TestSigner>();
        m_ctx = {};
        m_ctx.gs_path = m_dir->path() + u"/程序 目录/"_s;
        QVERIFY(QDir().mkpath(m_ctx.gs_path));
        m_ctx.boxes = &m_boxes;
        m_ctx.launcher = &m_launcher;
        QVERIFY(touch(m_ctx.gs_path + u"upgrade"_s));
        QVERIFY(touch(m_ctx.gs_path + u"rar"_s));
        setServer(m_server->hostPort());
    }

    void internetdata_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        QTest::newRow("version") << QByteArray("4.5.130830") << u"4.5.130830"_s << 10;
        QTest::newRow("utf-8 counts bytes") << QByteArray("版本") << u"版本"_s << 6;
        QTest::newRow("blanks are kept") << QByteArray(" 4.5 \r\n") << u" 4.5 \r\n"_s << 7;
    }
    void internetdata()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, text);
        QFETCH(int, length);
        n_cst_internetresult receiver;
        receiver.is_msg = u"an earlier reply"_s;
        QCOMPARE(receiver.internetdata(data), length);
        QCOMPARE(receiver.is_msg, text);
    }

    void serverUrl_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("url");
        QTest::newRow("host and port") << u"127.0.0.1:8080"_s << u"http://127.0.0.1:8080/up/up.txt"_s;
        QTest::newRow("blanks around") << u"  127.0.0.1:8080 "_s << u"http://127.0.0.1:8080/up/up.txt"_s;
        QTest::newRow("http prefix") << u"http://127.0.0.1:81"_s << u"http://127.0.0.1:81/up/up.txt"_s;
        QTest::newRow("trailing slash") << u"http://127.0.0.1:81/"_s << u"http://127.0.0.1:81/up/up.txt"_s;
        QTest::newRow("folder") << u"https://up.example/mirror//"_s
                                << u"https://up.example/mirror/up/up.txt"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("other scheme") << u"ftp://up.example"_s << QString();
        QTest::newRow("no host") << u"http://"_s << QString();
        QTest::newRow("user name") << u"http://me:secret@up.example"_s << QString();
        QTest::newRow("query") << u"http://up.example/?a=1"_s << QString();
    }
    void serverUrl()
    {
        QFETCH(QString, setting);
        QFETCH(QString, url);
        QCOMPARE(upgradeServerUrl(setting, upgradeVersionPath()).toString(), url);
    }

    // Replies the server gives, and what the user is told; the user answers No to any question.
    void versionCheck_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<MsgIcon>("icon");

        const QString newest = u"当前已是最新版本,无须升级!"_s;
        const QString readError = u"读取远程服务器软件版本号出错!"_s;
        const QString asked = u"发现最新版本:%1 是否需要升级?"_s;
        QTest::newRow("equal") << QByteArray("4.5.130829") << 200 << u"提示"_s << newest
                               << MsgIcon::Information;
        QTest::newRow("older") << QByteArray("4.5.120101") << 200 << u"提示"_s << newest
                               << MsgIcon::Information;
        QTest::newRow("newer") << QByteArray("4.5.130830") << 200 << u"升级提示"_s
                               << asked.arg(u"4.5.130830"_s) << MsgIcon::Question;
        QTest::newRow("newer minor") << QByteArray("4.6.000001") << 200 << u"升级提示"_s
                                     << asked.arg(u"4.6.000001"_s) << MsgIcon::Question;
        QTest::newRow("spaces around, shown as received")
            << QByteArray("  4.5.130830 ") << 200 << u"升级提示"_s << asked.arg(u"  4.5.130830 "_s)
            << MsgIcon::Question;
        QTest::newRow("nine characters")
            << QByteArray("4.5.13083") << 200 << u"提示"_s << readError << MsgIcon::StopSign;
        QTest::newRow("eleven characters")
            << QByteArray("4.5.1308300") << 200 << u"提示"_s << readError << MsgIcon::StopSign;
        QTest::newRow("trailing newline")
            << QByteArray("4.5.130830\n") << 200 << u"提示"_s << readError << MsgIcon::StopSign;
        QTest::newRow("empty") << QByteArray() << 200 << u"提示"_s << readError << MsgIcon::StopSign;
        QTest::newRow("newer as a number, older as text") << QByteArray("4.10.00001") << 200 << u"升级提示"_s
                                                          << asked.arg(u"4.10.00001"_s) << MsgIcon::Question;
        QTest::newRow("not a version, sorts above")
            << QByteArray("ZZZZZZZZZZ") << 200 << u"提示"_s << readError << MsgIcon::StopSign;
        QTest::newRow("a letter among the digits")
            << QByteArray("4.6.00000O") << 200 << u"提示"_s << readError << MsgIcon::StopSign;
        QTest::newRow("error page with a version")
            << QByteArray("4.5.130830") << 404 << u"提示"_s << readError << MsgIcon::StopSign;
    }
    void versionCheck()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(MsgIcon, icon);
        serveVersion(body, status);

        check();

        QCOMPARE(m_server->requests.value(0), kVersionPath);
        QCOMPARE(m_boxes.shown.size(), 1);
        const MessageRequest &box = m_boxes.last();
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, text);
        QCOMPARE(box.icon, icon);
        if (icon == MsgIcon::Question) {
            QCOMPARE(box.buttons, MsgButtons::YesNo);
            QCOMPARE(box.defaultAnswer, MsgAnswer::No);
        } else {
            QCOMPARE(box.buttons, MsgButtons::Ok);
        }
        verifyNothingStarted();
    }

    // Every way of getting no usable version gives the same read error and starts nothing; no server
    // set at all is told as such.
    void noVersion_data()
    {
        QTest::addColumn<QString>("setting"); // %1 is the test server's port
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("announced");
        const int none = -1;
        QTest::newRow("no server configured") << QString() << none << QByteArray() << qint64(-1);
        QTest::newRow("blank server") << u"   "_s << none << QByteArray() << qint64(-1);
        QTest::newRow("unusable server") << u"ftp://127.0.0.1:%1"_s << none << QByteArray() << qint64(-1);
        QTest::newRow("nothing listens") << u"refused"_s << none << QByteArray() << qint64(-1);
        QTest::newRow("never answers")
            << u"127.0.0.1:%1"_s << int(HttpTestServer::Kind::Silent) << QByteArray() << qint64(-1);
        QTest::newRow("cut short") << u"127.0.0.1:%1"_s << int(HttpTestServer::Kind::Truncated)
                                   << QByteArray("4.5.13") << qint64(10);
        QTest::newRow("huge, announced") << u"127.0.0.1:%1"_s << int(HttpTestServer::Kind::EndlessWithLength)
                                         << QByteArray() << qint64(-1);
        QTest::newRow("huge, unannounced")
            << u"127.0.0.1:%1"_s << int(HttpTestServer::Kind::Endless) << QByteArray() << qint64(-1);
    }
    void noVersion()
    {
        QFETCH(QString, setting);
        QFETCH(int, kind);
        QFETCH(QByteArray, body);
        QFETCH(qint64, announced);

        if (setting == u"refused"_s) {
            // A port that was free a moment ago: the connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            setting = u"127.0.0.1:%1"_s.arg(probe.serverPort());
            probe.close();
        } else if (setting.contains(u"%1"_s)) {
            setting = setting.arg(m_server->port());
        }
        if (setting.isNull())
            QVERIFY(QFile::remove(m_ctx.configPath()));
        else
            setServer(setting);
        if (kind >= 0)
            m_server->setRoute(kVersionPath, {200, body, HttpTestServer::Kind(kind), 0, announced, {}});

        QElapsedTimer clock;
        clock.start();
        check(300);

        verifyOnlyBox(u"提示"_s,
                      setting.trimmed().isEmpty() ? u"没有设置升级服务器地址!"_s
                                                  : u"读取远程服务器软件版本号出错!"_s,
                      MsgIcon::StopSign);
        verifyNothingStarted();
        if (kind == int(HttpTestServer::Kind::Silent)) {
            // Bounded by the given 300 ms, not by the default 10 s.
            QVERIFY2(clock.elapsed() < 9000, qPrintable(QString::number(clock.elapsed())));
        }
        if (kind == int(HttpTestServer::Kind::Endless) ||
            kind == int(HttpTestServer::Kind::EndlessWithLength)) {
            // The client went away long before the server could hand it the whole stream.
            QTRY_VERIFY(m_server->streamAbandoned);
            QVERIFY2(m_server->streamed < m_server->streamLimit / 4,
                     qPrintable(QString::number(m_server->streamed)));
        }
    }

    void missingHelperPrograms_data()
    {
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QString>("text");
        QTest::newRow("upgrade program") << QStringList{u"upgrade"_s} << u"本地缺少在线升级下载文件"_s;
        QTest::newRow("archiver") << QStringList{u"rar"_s} << u"本地缺少在线升级的解压文件"_s;
        QTest::newRow("both") << QStringList{u"upgrade"_s, u"rar"_s} << u"本地缺少在线升级下载文件"_s;
        QTest::newRow("a folder is no program")
            << QStringList{u"upgrade/"_s} << u"本地缺少在线升级下载文件"_s;
        // A build that names no release key, and the package's folder of links, never try.
        QTest::newRow("no release key")
            << QStringList{u"<key>"_s} << u"本程序没有升级签名密钥,不能在线升级!"_s;
        QTest::newRow("installed from the package")
            << QStringList{u"<links>"_s} << u"请使用系统的软件包管理器升级!"_s;
    }
    void missingHelperPrograms()
    {
        QFETCH(QStringList, missing);
        QFETCH(QString, text);
        serveVersion("4.5.130830");
        for (const QString &name : missing) {
            if (name.startsWith(u'<'))
                continue;
            QVERIFY(QFile::remove(m_ctx.gs_path + QString(name).remove(u'/')));
            if (name.endsWith(u'/'))
                QVERIFY(QDir().mkpath(m_ctx.gs_path + name));
        }
        if (missing.contains(u"<links>"_s)) {
            QVERIFY(QFile::rename(m_ctx.gs_path + u"upgrade"_s, m_dir->filePath(u"upgrade"_s)));
            QVERIFY(QFile::link(m_dir->filePath(u"upgrade"_s), m_ctx.gs_path + u"upgrade"_s));
        }

        f_online_upgrade(m_ctx, endHook(), kVersionFetchTimeoutMs,
                         missing.contains(u"<key>"_s) ? QByteArray() : m_signer->publicKey());

        verifyOnlyBox(QString(), text, MsgIcon::StopSign);
        QVERIFY(m_server->requests.isEmpty());
        verifyNothingStarted();
    }

    void yesStartsTheUpgradeProgramAndEnds()
    {
        serveVersion("4.5.130830");
        m_boxes.answerNext(MsgAnswer::Yes);
        int launchesWhenEnded = -1;

        f_online_upgrade(
            m_ctx,
            [&]() {
                ++m_ended;
                launchesWhenEnded = int(m_launcher.calls.size());
            },
            kVersionFetchTimeoutMs, m_signer->publicKey());

        QTRY_COMPARE(m_ended, 1);
        QCOMPARE(m_boxes.shown.size(), 1);
        QCOMPARE(m_boxes.last().title, u"升级提示"_s);
        QCOMPARE(m_launcher.calls.size(), 1);
        const test::RecordingLauncher::Call &call = m_launcher.calls.constFirst();
        QCOMPARE(call.program, m_ctx.gs_path + u"upgrade"_s);
        QCOMPARE(call.arguments, QStringList{u"upgrade1"_s});
        QCOMPARE(call.workingDirectory, m_ctx.gs_path);
        QCOMPARE(launchesWhenEnded, 1);
    }

    void upgradeProgramThatCannotStartKeepsTheConsole()
    {
        // A real start of a file that is not executable fails.
        SystemProcessLauncher system;
        m_launcher.forward = &system;
        QVERIFY(QFile::setPermissions(m_ctx.gs_path + u"upgrade"_s, QFile::ReadOwner | QFile::WriteOwner));
        serveVersion("4.5.130830");
        m_boxes.answerNext(MsgAnswer::Yes);

        check();

        QTRY_COMPARE(m_boxes.shown.size(), 2);
        QCOMPARE(m_boxes.last().text, u"无法启动在线升级程序,升级已取消!"_s);
        QCOMPARE(m_boxes.last().icon, MsgIcon::StopSign);
        QCOMPARE(m_ended, 0);
    }

    void secondCheckDuringTheWaitDoesNothing()
    {
        serveVersion("4.5.130830");
        m_server->setRoute(kVersionPath, {200, "4.5.130830", HttpTestServer::Kind::Delayed, 300, -1, {}});
        test::RecordingMessageBoxes otherBoxes;
        test::RecordingLauncher otherLauncher;
        AppContext other = m_ctx;
        other.boxes = &otherBoxes;
        other.launcher = &otherLauncher;
        int otherEnded = 0;
        bool secondRan = false;
        QTimer::singleShot(50, [&]() {
            otherBoxes.answerNext(MsgAnswer::Yes);
            f_online_upgrade(
                other, [&]() { ++otherEnded; }, kVersionFetchTimeoutMs, m_signer->publicKey());
            secondRan = true;
        });

        check();

        QVERIFY(secondRan);
        QVERIFY(otherBoxes.shown.isEmpty());
        QVERIFY(otherLauncher.calls.isEmpty());
        QCOMPARE(otherEnded, 0);
        QCOMPARE(m_server->requests, (QList<QByteArray>{kVersionPath, kManifestPath}));
        QCOMPARE(m_boxes.shown.size(), 1);
        QCOMPARE(m_boxes.last().title, u"升级提示"_s);

        // Once the first check is over, the next one runs again.
        otherBoxes.answers.clear();
        f_online_upgrade(
            other, [&]() { ++otherEnded; }, kVersionFetchTimeoutMs, m_signer->publicKey());
        QCOMPARE(m_server->requests.size(), 4);
        QCOMPARE(otherBoxes.shown.size(), 1);
    }
    // A newer version is offered only with the publisher's signature over that very version.
    void signedOffer_data()
    {
        QTest::addColumn<QByteArray>("manifest"); // "%v" stands for the offered version
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("offered");
        const test::TestSigner stranger;
        const QByteArray signedBody = test::TestSigner::body(u"4.5.130830"_s, "package");
        QTest::newRow("signed") << QByteArray() << 200 << true;
        QTest::newRow("no manifest") << QByteArray("not found") << 404 << false;
        QTest::newRow("another key") << stranger.manifest(u"4.5.130830"_s, "package") << 200 << false;
        QTest::newRow("signed for another version") << QByteArray("other") << 200 << false;
        QByteArray edited = QByteArray("sign:") + signedBody;
        QTest::newRow("size edited after signing") << edited << 200 << false;
        QTest::newRow("no signature line") << signedBody << 200 << false;
        QTest::newRow("signature cut short") << QByteArray("cut") << 200 << false;
    }
    void signedOffer()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(int, status);
        QFETCH(bool, offered);
        serveVersion("4.5.130830");
        if (manifest == "other") {
            manifest = m_signer->manifest(u"4.5.130831"_s, "package");
        } else if (manifest.startsWith("sign:")) {
            manifest = m_signer->sign(manifest.mid(5));
            manifest.replace("\nsize 7\n", "\nsize 8\n");
        } else if (manifest == "cut") {
            manifest = m_signer->manifest(u"4.5.130830"_s, "package");
            manifest.remove(manifest.size() - 10, 5);
        }
        if (!manifest.isEmpty())
            serveManifest(manifest, status);
        m_boxes.answerNext(MsgAnswer::Yes);

        check();

        QCOMPARE(m_boxes.shown.size(), 1);
        if (offered) {
            QCOMPARE(m_boxes.last().title, u"升级提示"_s);
            QTRY_COMPARE(m_launcher.calls.size(), 1);
            return;
        }
        verifyOnlyBox(u"提示"_s, kBadSignature, MsgIcon::StopSign);
        verifyNothingStarted();
    }

    // While the package trickles in, the console serves on (its tills' port closes when it ends);
    // it hands over only a package that arrived whole and is the one the publisher signed.
    void downloadsWhileServing_data()
    {
        QTest::addColumn<bool>("asSigned");
        QTest::newRow("the signed package") << true;
        QTest::newRow("another package") << false;
    }
    void downloadsWhileServing()
    {
        QFETCH(bool, asSigned);
        QVERIFY(QFile::remove(m_ctx.gs_path + u"upgrade"_s));
        QVERIFY(QFile::copy(qEnvironmentVariable("GARVINA_UPGRADE_BINARY"), m_ctx.gs_path + u"upgrade"_s));
        qputenv("GARVINA_UPGRADE_TEST_KEY", m_signer->publicKey().toBase64());
        test::TestZip zip;
        zip.add("garvinaserver", "#!/bin/sh\n", 0755);
        const QByteArray package = zip.bytes();
        serveVersion("4.5.130830");
        serveManifest(m_signer->manifest(u"4.5.130830"_s, asSigned ? package : package + "x"));
        m_server->setRoute("/up/garvinaserver.zip",
                           {200, package, HttpTestServer::Kind::Trickle, 300, -1, {}});
        QTcpServer tills;
        QVERIFY(tills.listen(QHostAddress::LocalHost, 0));
        const quint16 port = tills.serverPort();
        connect(&tills, &QTcpServer::newConnection, &tills,
                [&]() { tills.nextPendingConnection()->write("OK\n"); });
        qint64 streamedAtHandOver = -1;
        m_boxes.answerNext(MsgAnswer::Yes);

        f_online_upgrade(
            m_ctx,
            [&]() {
                ++m_ended;
                streamedAtHandOver = m_server->streamed;
                tills.close();
            },
            kVersionFetchTimeoutMs, m_signer->publicKey());

        int tries = 0;
        int answered = 0;
        for (; tries < 8 && m_server->streamed < package.size(); ++tries) {
            QTcpSocket till;
            till.connectToHost(QHostAddress::LocalHost, port);
            answered += QTest::qWaitFor([&]() { return till.canReadLine(); }, 1000) ? 1 : 0;
            QTest::qWait(250);
        }
        qInfo("tills' port answered %d of %d tries during the download", answered, tries);
        QVERIFY(tries > 0);
        QCOMPARE(answered, tries);
        QTRY_VERIFY_WITH_TIMEOUT(m_ended == 1 || m_boxes.shown.size() == 2, 60000);
        QCOMPARE(m_launcher.calls.size(), asSigned ? 1 : 0);
        if (asSigned)
            QCOMPARE(streamedAtHandOver, package.size());
        else
            QVERIFY(m_boxes.last().text.startsWith(u"下载升级文件出错,升级已取消!"_s));
    }

    // Redirects stay on the upgrade server: another path is followed, another host is not.
    void redirects_data()
    {
        QTest::addColumn<QByteArray>("location"); // %1: the port of a second server
        QTest::addColumn<bool>("followed");
        QTest::newRow("same host, other path") << QByteArray("/up/moved.txt") << true;
        QTest::newRow("other host") << QByteArray("http://localhost:%1/up/up.txt") << false;
        QTest::newRow("same host, other port") << QByteArray("http://127.0.0.1:%1/up/up.txt") << false;
    }
    void redirects()
    {
        QFETCH(QByteArray, location);
        QFETCH(bool, followed);
        HttpTestServer elsewhere;
        QVERIFY(elsewhere.isListening());
        serveVersion("4.5.130830");
        elsewhere.setRoute(kVersionPath, {200, "4.5.130830", HttpTestServer::Kind::Normal, 0, -1, {}});
        m_server->setRoute("/up/moved.txt", {200, "4.5.130830", HttpTestServer::Kind::Normal, 0, -1, {}});
        location.replace("%1", QByteArray::number(elsewhere.port()));
        m_server->setRoute(kVersionPath, {302, {}, HttpTestServer::Kind::Normal, 0, -1, location});

        check();

        QVERIFY(elsewhere.requests.isEmpty());
        QCOMPARE(m_boxes.shown.size(), 1);
        QCOMPARE(m_boxes.last().title, followed ? u"升级提示"_s : u"提示"_s);
        QCOMPARE(m_server->requests.contains("/up/moved.txt"), followed);
    }
};

QTEST_GUILESS_MAIN(TestOnlineUpgrade)
#include "tst_onlineupgrade.moc"
