// The built-in player (and the embedded engine under it) against an Icecast stream on
// loopback into a PulseAudio null sink: the tone is heard, a title change reaches the song
// line, pause silences it; playerctl drives the bar's own MPRIS2 player on a private bus.
#include "config.h"
#include "customserver.h"
#include "dialogs.h"
#include "launching.h"
#include "mpvengine.h"
#include "mprisservice.h"
#include "playertest.h"

#include <QFrame>
#include <QProcess>
#include <QVBoxLayout>
#include <pwd.h>
#include <unistd.h>

using namespace dwtest;
using namespace playertest;

class TstBuiltinPeer : public QObject
{
    Q_OBJECT
    TempHome home_;
    QTemporaryDir dir_;
    Peer icecast_, source_, bus_;
    quint16 icePort_ = 0;
    QByteArray busEnv_;
    std::unique_ptr<TConfig> config_;
    QStringList messages_;

    QString run(const QString& program, const QStringList& args)
    {
        QProcess p;
        QStringList env = QProcess::systemEnvironment();
        p.setEnvironment(env);
        p.start(program, args);
        // The bar answers on the bus from this thread: keep the loop running meanwhile.
        QElapsedTimer t;
        t.start();
        while (p.state() != QProcess::NotRunning && t.elapsed() < 15000) QTest::qWait(20);
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(3000);
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    bool setTitle(const QString& title)
    {
        return QProcess::execute("curl", {"-s", "-o", "/dev/null", "-m", "5", "-u", "source:pw-dwtest", "-G",
                                          "--data-urlencode", "mount=/tone.mp3", "--data-urlencode", "mode=updinfo",
                                          "--data-urlencode", "song=" + title,
                                          QString("http://127.0.0.1:%1/admin/metadata").arg(icePort_)}) == 0;
    }

private slots:
    void initTestCase()
    {
        if (findProgram("icecast2").isEmpty() || findProgram("ffmpeg").isEmpty()) QSKIP("icecast2 or ffmpeg missing");
        // A private session bus for the MPRIS parts.
        QVERIFY(bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"}));
        QElapsedTimer t;
        t.start();
        QString addr;
        while (addr.isEmpty() && t.elapsed() < 10000) {
            addr = bus_.output().trimmed();
            QTest::qWait(50);
        }
        QVERIFY(!addr.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", addr.section('\n', 0, 0).toUtf8());

        const QString logs = dir_.filePath("log");
        QDir().mkpath(logs);
        QByteArray owner;
        if (::geteuid() == 0) {
            QFile::setPermissions(dir_.path(), QFile::permissions(dir_.path()) | QFile::ExeOther | QFile::ReadOther);
            if (const passwd* pw = ::getpwnam("nobody"))
                QVERIFY(::chown(QFile::encodeName(logs).constData(), pw->pw_uid, pw->pw_gid) == 0);
            owner = "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
        }
        icePort_ = freePort();
        const QString conf = writeFile(
            dir_.filePath("icecast.xml"),
            "<icecast><location>Test</location><admin>test@localhost</admin>"
            "<limits><clients>20</clients><sources>2</sources><burst-size>65536</burst-size></limits>"
            "<authentication><source-password>pw-dwtest</source-password><admin-user>source</admin-user>"
            "<admin-password>pw-dwtest</admin-password></authentication><hostname>localhost</hostname>"
            "<listen-socket><port>" + QByteArray::number(icePort_) + "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
            "<paths><basedir>/usr/share/icecast2</basedir><logdir>" + logs.toUtf8() + "</logdir>"
            "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
            "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>"
            "<security><chroot>0</chroot>" + owner + "</security></icecast>\n");
        QVERIFY(icecast_.start(findProgram("icecast2"), {"-c", conf}));
        QVERIFY(waitForTcpPort(icePort_));
        QVERIFY(source_.start(findProgram("ffmpeg"),
                              {"-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k",
                               "-content_type", "audio/mpeg", "-ice_name", "Tone Station", "-ice_genre", "Test", "-f",
                               "mp3", QString("icecast://source:pw-dwtest@127.0.0.1:%1/tone.mp3").arg(icePort_)}));
        // The mount is there once it answers.
        QTRY_VERIFY_WITH_TIMEOUT(run("curl", {"-s", "-m", "2", QString("http://127.0.0.1:%1/status-json.xsl").arg(icePort_)})
                                     .contains("tone.mp3"),
                                 20000);
        QVERIFY(setTitle("First Artist - First Song"));
        config_ = std::make_unique<TConfig>();
        config_->SetText("program_dir", ""); // the built-in player
        platform::SetDialogScript([this](const platform::DialogRequest& r) {
            messages_ << r.text;
            return platform::DialogAnswer{platform::mrOk, {}};
        });
    }
    void cleanupTestCase()
    {
        platform::SetDialogScript(nullptr);
        config_.reset();
        source_.stop();
        icecast_.stop();
        bus_.stop();
    }

    void builtinPlayerHeard()
    {
        Pulse pulse;
        if (!pulse.start()) QSKIP("pulseaudio could not be started here");
        QWidget main;
        auto* box = new QFrame(&main);
        (new QVBoxLayout(&main))->addWidget(box);
        main.show();
        Tplayer_form bar;
        bar.Host.PlayerBox = box;
        bar.DockInto(box);
        TMprisService mpris(&bar);
        QVERIFY(mpris.Registered());
        TLauncher launcher(bar);
        launcher.ShowPlayerBox = [box] { box->show(); };
        TSCServer station("127.0.0.1", QString::number(icePort_) + "/tone.mp3");
        station.StreamURL = QString("http://127.0.0.1:%1/tone.mp3").arg(icePort_);
        station.Name = ""; // the stream names the station
        station.PlayerKind = 0;
        launcher.LaunchStation(&station);
        QCOMPARE(bar.PlayerKind, 0);
        auto* player = dynamic_cast<TMpvPlayer*>(bar.OtherPlayers[0].get());
        QVERIFY(player && player->Engine());
        QTRY_COMPARE_WITH_TIMEOUT(player->Engine()->PlayState(), TMpvEngine::psPlaying, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(bar.FirstLine(), QString("Tone Station"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(bar.SongTitle(), QString("First Artist - First Song"), 10000);

        // Heard on the sink's monitor.
        const QString rec = home_.file("builtin.wav");
        QVERIFY(pulse.startRecording(rec));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(rec).size() > 2 * 176400, 30000);
        pulse.stopRecording();
        const ToneMeasure heard = measureWav(rec, 0.5);
        QVERIFY2(std::abs(heard.Frequency - 440) < 10, qPrintable(QString::number(heard.Frequency)));
        QVERIFY2(heard.Rms > 1000, qPrintable(QString::number(heard.Rms)));

        // A new title reaches the song line.
        QVERIFY(setTitle("Second Artist - Second Song"));
        QTRY_COMPARE_WITH_TIMEOUT(bar.SongTitle(), QString("Second Artist - Second Song"), 30000);

        // playerctl drives the bar: pause silences it, play brings it back.
        QTRY_COMPARE_WITH_TIMEOUT(run("playerctl", {"-p", "dialwise", "status"}), QString("Playing"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(run("playerctl", {"-p", "dialwise", "metadata", "xesam:title"}).contains("Second Song"), 10000);
        run("playerctl", {"-p", "dialwise", "pause"});
        QTRY_COMPARE_WITH_TIMEOUT(player->Engine()->PlayState(), TMpvEngine::psPaused, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(run("playerctl", {"-p", "dialwise", "status"}), QString("Paused"), 10000);
        QTest::qWait(700);
        const QString quiet = home_.file("paused.wav");
        QVERIFY(pulse.startRecording(quiet));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(quiet).size() > 176400, 30000);
        pulse.stopRecording();
        QVERIFY2(measureWav(quiet, 0.3).Rms < 100, qPrintable(QString::number(measureWav(quiet, 0.3).Rms)));
        run("playerctl", {"-p", "dialwise", "play"});
        QTRY_COMPARE_WITH_TIMEOUT(player->Engine()->PlayState(), TMpvEngine::psPlaying, 10000);
        run("playerctl", {"-p", "dialwise", "stop"});
        QTRY_VERIFY_WITH_TIMEOUT(!box->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(player->Engine()->PlayState(), TMpvEngine::psStopped, 10000);
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('|')));
    }
};

QTEST_MAIN(TstBuiltinPeer)
#include "tst_builtin_peer.moc"
