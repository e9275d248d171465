// The built-in player (and the embedded engine under it) against an Icecast stream on
// loopback into a PulseAudio null sink: the tone is heard, a title change reaches the song
// line, pause silences it; playerctl drives the bar's own MPRIS2 player on a private bus.
#include "config.h"
#include "customserver.h"
#include "dialogs.h"
#include "launching.h"
#include "launchrig.h"
#include "mprisservice.h"
#include "mpvengine.h"
#include "mpvrecord.h"
#include "playertest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QToolButton>

#include <csignal>

using namespace dwtest;
using namespace playertest;

namespace {
// The sound goes elsewhere for one test, and back to the sound server when it ends, passed
// or failed: a failing test must not leave the ones after it playing into a file.
struct SinkOverride
{
    explicit SinkOverride(const QString& sink)
    {
        qputenv("DIALWISE_AUDIO_SINK", sink.toLocal8Bit());
    }
    ~SinkOverride() { qunsetenv("DIALWISE_AUDIO_SINK"); }
    SinkOverride(const SinkOverride&) = delete;
    SinkOverride& operator=(const SinkOverride&) = delete;
};
} // namespace

class TestBuiltinPeer : public QObject
{
    Q_OBJECT
    TempHome home_;
    SessionBus bus_;
    Icecast ice_;
    std::unique_ptr<TConfig> config_;
    QStringList messages_;

    static QString run(const QString& program, const QStringList& args)
    {
        return runWithLoop(program, args);
    }

private slots:
    void initTestCase()
    {
        if (findProgram("icecast2").isEmpty() || findProgram("ffmpeg").isEmpty())
            DW_PEER_MISSING("icecast2 ffmpeg", "icecast2 or ffmpeg is not installed");
        QVERIFY(bus_.start());
        const QString why = ice_.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(ice_.setTitle("First Artist - First Song"));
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
        ice_.stop();
        bus_.stop();
    }

    void builtinPlayerHeard()
    {
        Pulse pulse;
        if (!pulse.start()) DW_PEER_MISSING("pulseaudio", "pulseaudio could not be started here");
        LaunchRig rig;
        Tplayer_form& bar = rig.bar;
        TMprisService mpris(&bar);
        QVERIFY(mpris.Registered());
        TSCServer station("127.0.0.1", QString::number(ice_.port()) + "/tone.mp3");
        station.StreamURL = ice_.url();
        station.Name = ""; // the stream names the station
        station.PlayerKind = 0;
        rig.launcher.LaunchStation(&station);
        QCOMPARE(bar.PlayerKind, 0);
        auto* player = dynamic_cast<TMpvPlayer*>(bar.OtherPlayers[0].get());
        QVERIFY(player && player->Engine());
        QTRY_COMPARE_WITH_TIMEOUT(player->Engine()->PlayState(), TMpvEngine::psPlaying, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(bar.FirstLine(), QString("Tone Station"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(bar.SongTitle(), QString("First Artist - First Song"), 10000);

        // Heard on the sink's monitor.
        const ToneMeasure heard = pulse.record(home_.file("builtin.wav"), 2 * 176400, 0.5);
        // The tone's pitch: a sink monitor on a busy machine may miss a few blocks.
        QVERIFY2(std::abs(heard.Pitch - 440) < 10, qPrintable(QString::number(heard.Pitch)));
        QVERIFY2(heard.Rms > 1000, qPrintable(QString::number(heard.Rms)));

        // A new title reaches the song line.
        QVERIFY(ice_.setTitle("Second Artist - Second Song"));
        QTRY_COMPARE_WITH_TIMEOUT(bar.SongTitle(), QString("Second Artist - Second Song"), 30000);

        // playerctl drives the bar: pause silences it, play brings it back.
        QTRY_COMPARE_WITH_TIMEOUT(run("playerctl", {"-p", "dialwise", "status"}),
                                  QString("Playing"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            run("playerctl", {"-p", "dialwise", "metadata", "xesam:title"}).contains("Second Song"),
            10000);
        run("playerctl", {"-p", "dialwise", "pause"});
        QTRY_COMPARE_WITH_TIMEOUT(player->Engine()->PlayState(), TMpvEngine::psPaused, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(run("playerctl", {"-p", "dialwise", "status"}), QString("Paused"),
                                  10000);
        QTest::qWait(700);
        const double quiet = pulse.record(home_.file("paused.wav"), 176400, 0.3).Rms;
        QVERIFY2(quiet < 100, qPrintable(QString::number(quiet)));
        run("playerctl", {"-p", "dialwise", "play"});
        QTRY_COMPARE_WITH_TIMEOUT(player->Engine()->PlayState(), TMpvEngine::psPlaying, 10000);
        run("playerctl", {"-p", "dialwise", "stop"});
        QTRY_VERIFY_WITH_TIMEOUT(!rig.box->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(player->Engine()->PlayState(), TMpvEngine::psStopped, 10000);
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('|')));
    }

    // The built-in player gets a stalled or dropped stream back (FFmpeg's reconnection,
    // then its own attempts with "Reconnecting..." on the song line), without a message.
    void builtinReconnects_data()
    {
        QTest::addColumn<QString>("switches");
        QTest::addColumn<bool>("drop");
        QTest::newRow("stall") << "fail=stall,burst=1000" << false;
        QTest::newRow("drop, back after 1.5 s") << "down=1500" << true;
    }
    void builtinReconnects()
    {
        QFETCH(QString, switches);
        QFETCH(bool, drop);
        SinkOverride sink("null");
        Caster caster;
        QVERIFY(caster.start({"port=0,codec=mp3,source=tone:440," + switches}));
        LaunchRig rig;
        Tplayer_form& bar = rig.bar;
        TSCServer station("127.0.0.1", QString::number(caster.port()));
        station.StreamURL = caster.url() + "?plain";
        station.Name = "Listed Name";
        station.PlayerKind = 0;
        rig.launcher.LaunchStation(&station);
        auto* player = dynamic_cast<TMpvPlayer*>(bar.OtherPlayers[0].get());
        QVERIFY(player && player->Engine());
        QTRY_COMPARE_WITH_TIMEOUT(player->Engine()->PlayState(), TMpvEngine::psPlaying, 30000);
        if (drop)
            ::kill(pid_t(caster.pid()), SIGUSR1);
        else
            QTRY_VERIFY_WITH_TIMEOUT(bar.titles->value().contains("SONG: Reconnecting..."), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(caster.output().contains("listener 2 connected"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(player->Engine()->PlayState(), TMpvEngine::psPlaying, 30000);
        // The list's name stays on the station line throughout.
        QCOMPARE(bar.FirstLine(), QString("Listed Name"));
        QVERIFY(rig.box->isVisible());
        bar.stop_butt->click();
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('|')));
    }

    // With the sound going to a WAV file the song line follows the titles as it does
    // with a sound server.
    void titlesThroughWavSink()
    {
        const QString wav = home_.file("builtin-sink.wav");
        SinkOverride sink("wav:" + wav);
        LaunchRig rig;
        Tplayer_form& bar = rig.bar;
        TSCServer station("127.0.0.1", QString::number(ice_.port()) + "/tone.mp3");
        station.StreamURL = ice_.url();
        station.Name = "Listed Name";
        station.PlayerKind = 0;
        QVERIFY(ice_.setTitle("Wav Artist - First"));
        rig.launcher.LaunchStation(&station);
        auto* player = dynamic_cast<TMpvPlayer*>(bar.OtherPlayers[0].get());
        QVERIFY(player && player->Engine());
        QTRY_COMPARE_WITH_TIMEOUT(bar.SongTitle(), QString("Wav Artist - First"), 30000);
        QVERIFY(ice_.setTitle("Wav Artist - Second"));
        QTRY_COMPARE_WITH_TIMEOUT(bar.SongTitle(), QString("Wav Artist - Second"), 30000);
        QCOMPARE(bar.FirstLine(), QString("Listed Name"));
        bar.stop_butt->click();
        QVERIFY(QFileInfo(wav).size() > 44);
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('|')));
    }

    // Recording in the built-in player with the bar's record button: libmpv writes each
    // song under its final name in the hidden part folder, moved out at the next title
    // (set through Icecast's admin call); the first song and the one the stop cut short
    // are marked partial. The files are checked by ffprobe.
    void builtinRecording()
    {
        if (findProgram("ffprobe").isEmpty()) DW_PEER_MISSING("ffmpeg", "ffprobe is missing");
        SinkOverride sink("null");
        const QString folder = home_.file("recordings");
        config_->SetText("recordfolder", folder);
        LaunchRig rig;
        Tplayer_form& bar = rig.bar;
        TSCServer station("127.0.0.1", QString::number(ice_.port()) + "/tone.mp3");
        station.StreamURL = ice_.url();
        station.Name = "Rec Station";
        station.PlayerKind = 0;
        QVERIFY(ice_.setTitle("Rec Artist - One"));
        rig.launcher.LaunchStation(&station);
        auto* player = dynamic_cast<TMpvPlayer*>(bar.OtherPlayers[0].get());
        QVERIFY(player && player->Engine());
        QTRY_COMPARE_WITH_TIMEOUT(bar.SongTitle(), QString("Rec Artist - One"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(bar.record_butt->isEnabled(), 10000);
        bar.record_butt->click();
        QVERIFY(player->Recording());
        QVERIFY(bar.record_butt->isChecked() && bar.Record1->isChecked());
        const QString part = player->Recorder()->CurrentPart();
        QVERIFY2(part.startsWith(folder + "/.part/") && part.endsWith("Rec Artist - One.mp3"),
                 qPrintable(part));
        QTest::qWait(3000);
        QVERIFY(ice_.setTitle("Rec Artist - Two"));
        QTRY_COMPARE_WITH_TIMEOUT(bar.SongTitle(), QString("Rec Artist - Two"), 15000);
        QTest::qWait(6000);
        QElapsedTimer lag; // until the title reaches the song line: the song's end there
        lag.start();
        QVERIFY(ice_.setTitle("Rec Artist - Three"));
        QTRY_COMPARE_WITH_TIMEOUT(bar.SongTitle(), QString("Rec Artist - Three"), 15000);
        const double twoHeard = 6 + lag.elapsed() / 1000.0;
        QTest::qWait(2500);
        bar.record_butt->click();
        QVERIFY(!player->Recording());
        QVERIFY(!bar.record_butt->isChecked());
        bar.stop_butt->click();

        const QString prefix = "Rec Station - Rec Artist - ";
        const QStringList expected{prefix + "One (partial).mp3", prefix + "Three (partial).mp3",
                                   prefix + "Two.mp3"};
        // libmpv closes the files in its own time.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(folder).entryList(QDir::Files, QDir::Name), expected, 10000);
        QCOMPARE(QDir(folder + "/.part").entryList(QDir::Files), QStringList());
        auto probe = [&](const QString& name, const QString& entry) {
            QProcess p;
            p.start("ffprobe", {"-v", "error", "-show_entries", entry, "-of", "csv=p=0",
                                QDir(folder).filePath(name)});
            p.waitForFinished(20000);
            return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        };
        for (const QString& f : expected)
            QCOMPARE(probe(f, "stream=codec_name"), QString("mp3"));
        // The split follows the titles: the whole song lasts as long as it was heard.
        const double two = probe(expected[2], "format=duration").toDouble();
        QVERIFY2(std::abs(two - twoHeard) < 1.5,
                 qPrintable(QString("%1 s, heard %2 s").arg(two).arg(twoHeard)));
        const double three = probe(expected[1], "format=duration").toDouble();
        QVERIFY2(three > 1 && three < 8, qPrintable(QString::number(three)));
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('|')));
    }

    // The embedded kinds on the same engine: the station line from the stream, pause
    // (kind 2 pauses, kind 3 mutes while the stream runs on), the time frozen meanwhile.
    void embeddedKinds_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("2") << 2;
        QTest::newRow("3") << 3;
    }
    void embeddedKinds()
    {
        QFETCH(int, type);
        Pulse pulse;
        if (!pulse.start()) DW_PEER_MISSING("pulseaudio", "pulseaudio could not be started here");
        LaunchRig rig;
        Tplayer_form& bar = rig.bar;
        TSCServer station("127.0.0.1", QString::number(ice_.port()) + "/tone.mp3");
        station.StreamURL = ice_.url();
        station.Name = "Listed Name";
        station.PlayerKind = quint8(type);
        rig.launcher.LaunchStation(&station);
        QCOMPARE(bar.PlayerKind, type);
        auto* player = dynamic_cast<TMpvPlayer*>(bar.OtherPlayers[type].get());
        QVERIFY(player && player->Engine());
        QVERIFY(rig.box->isVisible());
        TMpvEngine* engine = player->Engine();
        QTRY_COMPARE_WITH_TIMEOUT(engine->PlayState(), TMpvEngine::psPlaying, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(bar.playpause_butt->isEnabled(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(bar.FirstLine(), QString("Tone Station"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!bar.SongTitle().isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(bar.digits->value() != " 0:00", 10000);
        QVERIFY(pulse.record(home_.file("embedded.wav"), 176400, 0.5).Rms > 1000);

        bar.playpause_butt->click();
        if (type == 3) {
            QVERIFY(engine->Mute());
            QCOMPARE(engine->PlayState(), TMpvEngine::psPlaying);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(engine->PlayState(), TMpvEngine::psPaused, 10000);
        }
        QTest::qWait(1200);
        const QString frozen = bar.digits->value();
        const double quiet = pulse.record(home_.file("embedded-paused.wav"), 176400, 0.3).Rms;
        QVERIFY2(quiet < 100, qPrintable(QString::number(quiet)));
        QCOMPARE(bar.digits->value(), frozen);

        bar.playpause_butt->click();
        QTRY_VERIFY_WITH_TIMEOUT(!engine->Mute() && engine->PlayState() == TMpvEngine::psPlaying,
                                 10000);
        bar.stop_butt->click();
        QVERIFY(!rig.box->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(engine->PlayState(), TMpvEngine::psStopped, 10000);
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('|')));
    }
};

QTEST_MAIN(TestBuiltinPeer)
#include "test_builtin_peer.moc"
