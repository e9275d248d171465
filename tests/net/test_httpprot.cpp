// The HTTP client: URL splitting, the request it sends, how it reads responses from a
// scripted server, redirects, aborts in every state, and a real HTTP proxy.
#include "httpprot.h"
#include "scriptedserver.h"
#include "testsupport.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kBadName = QString(70, 'a') + ".test"; // fails in the resolver, no query sent

// Records the events a caller sees, in order.
struct HttpLog
{
    QStringList events;
    QByteArray body;
    bool done = false;
    void attach(THttpCli& h, bool withData = false)
    {
        h.OnStateChange = [this](THttpCli* c) {
            events << QStringLiteral("state %1").arg(c->State());
        };
        h.OnHeaderData = [this](THttpCli* c) { events << "header " + c->RcvdHeader().last(); };
        h.OnHeaderEnd = [this](THttpCli*) { events << "headerend"; };
        h.OnDocBegin = [this](THttpCli*) { events << "docbegin"; };
        h.OnDocData = [this, withData](THttpCli*, const char* b, int n) {
            body.append(b, n);
            if (withData) events << "data " + QString::fromLatin1(b, n);
        };
        h.OnDocEnd = [this](THttpCli*) { events << "docend"; };
        h.OnLocationChange = [this](THttpCli* c) { events << "location " + c->Location(); };
        h.OnRequestDone = [this](THttpCli*, THttpRequest r, quint16 e) {
            events << QStringLiteral("done %1 %2").arg(r).arg(e);
            done = true;
        };
    }
    // The events after the header: the tail every request ends with.
    QStringList tail(int n) const { return events.mid(events.size() - n); }
};

} // namespace

class TestHttpProt : public QObject
{
    Q_OBJECT
private slots:
    void parseUrl_data();
    void parseUrl();
    void requestLines_data();
    void requestLines();
    void responses_data();
    void responses();
    void endlessHeader_data();
    void endlessHeader();
    void redirects_data();
    void redirects();
    void aborts();
    void freedByItsCaller();
    void busyAndFailures();
    void postAndHead();
    void throughTinyproxy();
    void throughSocks();
};

void TestHttpProt::parseUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("parts"); // proto user pass host port path
    auto row = [](const char* name, const QString& url, QStringList parts) {
        QTest::newRow(name) << url << parts;
    };
    row("empty", "", {"", "", "", "", "", ""});
    row("full", "http://u:p@h.example:8000/a/b?x=1",
        {"http", "u", "p", "h.example", "8000", "/a/b?x=1"});
    row("no path", "http://host", {"http", "", "", "host", "", ""});
    row("slash", "http://host/", {"http", "", "", "host", "", "/"});
    row("user only", "ftp://anon@host/f", {"ftp", "anon", "", "host", "", "/f"});
    row("user and pass no port", "http://u:p@host/x", {"http", "u", "p", "host", "", "/x"});
    row("no scheme", "host:81/x", {"", "", "", "host", "81", "/x"});
    row("path only", "/index.html", {"http", "", "", "", "", "/index.html"});
    row("network path", "//host/x", {"http", "", "", "host", "", "/x"});
    row("http: relative", "http:/x/y", {"http", "", "", "", "", "/x/y"});
    row("mailto", "mailto:someone@host", {"mailto", "someone", "", "host", "", ""});
    row("at in path", "http://host/a@b:c", {"http", "", "", "host", "", "/a@b:c"});
}

void TestHttpProt::parseUrl()
{
    QFETCH(QString, url);
    QFETCH(QStringList, parts);
    TParsedURL u = ParseURL(url);
    QCOMPARE((QStringList{u.Proto, u.User, u.Pass, u.Host, u.Port, u.Path}), parts);
}

void TestHttpProt::requestLines_data()
{
    QTest::addColumn<QString>("path"); // appended to http://127.0.0.1:PORT, or a whole URL
    QTest::addColumn<int>("setup");    // 0 plain, 1 every optional header, 2 via proxy
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("docName");
    QTest::newRow("no path") << "" << 0 << "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"
                             << "document.htm";
    QTest::newRow("slash") << "/" << 0 << "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"
                           << "document.htm";
    QTest::newRow("query") << "/a/b.zip?x=1" << 0
                           << "GET /a/b.zip?x=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"
                           << "b.zip";
    QTest::newRow("trailing slash")
        << "/dir/" << 0 << "GET /dir/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"
        << "dir";
    QTest::newRow("all headers")
        << "/p" << 1
        << "GET /p HTTP/1.0\r\nFrom: me@example.org\r\nReferer: http://ref/\r\n"
           "User-Agent: Dialwise\r\nHost: 127.0.0.1\r\nPragma: no-cache\r\n"
           "If-Modified-Since: Tue, 03 Feb 2004 05:06:07 GMT\r\n"
           "Authorization: Basic dXNlcjpwYXNz\r\nCookie: a=b\r\n\r\n"
        << "p";
    // Through a proxy: the absolute URL, the Host of the target, the proxy's credentials.
    QTest::newRow("proxy")
        << "http://h:8000/x" << 2
        << "GET http://h:8000/x HTTP/1.0\r\nHost: h\r\nProxy-Authorization: Basic cHU6cHA=\r\n\r\n"
        << "x";
    // Credentials in the URL (port 8000 is the scripted server itself here).
    QTest::newRow("url credentials")
        << "http://name:secret@127.0.0.1:PORT/f" << 0
        << "GET /f HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic bmFtZTpzZWNyZXQ=\r\n\r\n"
        << "f";
}

void TestHttpProt::requestLines()
{
    QFETCH(QString, path);
    QFETCH(int, setup);
    QFETCH(QString, request);
    QFETCH(QString, docName);
    ScriptedServer srv;
    srv.answerHttp({"HTTP/1.0 200 OK\r\n\r\n"});
    THttpCli h;
    HttpLog log;
    log.attach(h);
    QStringList commands;
    h.OnCommand = [&](THttpCli*, const QString& l) { commands << l; };
    QString port = QString::number(srv.port());
    if (path.startsWith("http"))
        h.URL = QString(path).replace("PORT", port);
    else
        h.URL = "http://127.0.0.1:" + port + path;
    if (setup == 1) {
        h.Sender = "me@example.org";
        h.Reference = "http://ref/";
        h.Agent = "Dialwise";
        h.NoCache = true;
        h.ModifiedSince = QDateTime(QDate(2004, 2, 3), QTime(5, 6, 7));
        h.Username = "user";
        h.Password = "pass";
        h.Cookie = "a=b";
        h.ProxyUsername = "ignored"; // no proxy: not sent
    }
    if (setup == 2) {
        h.Proxy = "127.0.0.1:" + port;
        h.ProxyPort = "1";
        h.ProxyUsername = "pu";
        h.ProxyPassword = "pp";
    }
    h.GetAsync();
    QCOMPARE(h.DocName(), docName);
    QTRY_VERIFY(log.done);
    QCOMPARE(QString::fromLatin1(srv.received.value(0)), request);
    QCOMPARE(commands.join("\r\n") + "\r\n", request); // the blank line included
    QCOMPARE(h.StatusCode(), 200);
    QCOMPARE(h.Username, setup == 1 ? QString("user") : QString()); // URL credentials stay local
}

void TestHttpProt::responses_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QString>("extra"); // "ct=..", "len=..", "doc=.."
    const QString u = "/f";
    QTest::newRow("ICY status left for the caller")
        << QByteArrayList{"ICY 200 OK\r\nicy-name: x\r\n\r\nmp3data"} << u << 0 << ""
        << QByteArray("mp3data") << QStringList{"ICY 200 OK", "icy-name: x"} << "";
    QTest::newRow("body longer than content-length")
        << QByteArrayList{"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", "0123456789",
                          "abcdefghij"}
        << u << 200 << "OK" << QByteArray("0123456789abcdefghij")
        << QStringList{"HTTP/1.0 200 OK", "Content-Length: 10"} << "len=10";
    QTest::newRow("close before body")
        << QByteArrayList{"HTTP/1.1 204 No Content\r\n\r\n"} << u << 204 << "No Content"
        << QByteArray() << QStringList{"HTTP/1.1 204 No Content"} << "";
    QTest::newRow("header split across reads, bare LF")
        << QByteArrayList{"HTTP/1.0 404 Not", " Found\nContent-Ty", "pe: Text/Plain\n\nbody"} << u
        << 404 << "Not Found" << QByteArray("body")
        << QStringList{"HTTP/1.0 404 Not Found", "Content-Type: Text/Plain"} << "ct=text/plain";
    QTest::newRow("no header, HTML first line")
        << QByteArrayList{"<html>\r\n<body>hi</body>\r\n"} << u << 0 << ""
        << QByteArray("<html>\r\n<body>hi</body>\r\n") << QStringList{} << "ct=text/html";
    QTest::newRow("exe answered with html")
        << QByteArrayList{"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>"}
        << "/dl/setup.exe" << 200 << "OK" << QByteArray("<p>")
        << QStringList{"HTTP/1.0 200 OK", "Content-Type: text/html"} << "doc=setup.htm";
    QTest::newRow("exe answered as a program")
        << QByteArrayList{"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\nMZ"}
        << "/dl/setup.exe" << 200 << "OK" << QByteArray("MZ")
        << QStringList{"HTTP/1.0 200 OK", "Content-Type: application/octet-stream"}
        << "doc=setup.exe";
    QTest::newRow("no blank after colon")
        << QByteArrayList{"HTTP/1.0 200 OK\r\nContent-Length:5\r\n\r\nhello"} << u << 200 << "OK"
        << QByteArray("hello") << QStringList{"HTTP/1.0 200 OK", "Content-Length:5"} << "len=5";
    // Data that cannot be interpreted ends the request as a failure, not as a success.
    QTest::newRow("bad content-length")
        << QByteArrayList{"HTTP/1.0 200 OK\r\nContent-Length: ten\r\nX: y\r\n\r\nbody"} << u << 404
        << "'ten' is not a valid integer value" << QByteArray()
        << QStringList{"HTTP/1.0 200 OK", "Content-Length: ten"} << "";
    QTest::newRow("line too long")
        << QByteArrayList{"HTTP/1.0 200 OK\r\nX-Long: " + QByteArray(9000, 'x') + "\r\n\r\nbody"}
        << u << 404 << "HTTP line too long" << QByteArray() << QStringList{"HTTP/1.0 200 OK"} << "";
}

void TestHttpProt::responses()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QString, url);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, headers);
    QFETCH(QString, extra);
    ScriptedServer srv;
    srv.answerHttp(chunks);
    THttpCli h;
    HttpLog log;
    log.attach(h);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    h.OnDocBegin = [&](THttpCli* c) {
        log.events << "docbegin";
        c->RcvdStream = &sink;
    };
    h.URL = srv.url(url);
    h.GetAsync();
    QTRY_VERIFY(log.done);
    QCOMPARE(h.StatusCode(), status);
    QCOMPARE(h.ReasonPhrase(), reason);
    QCOMPARE(log.body, body);
    QCOMPARE(sink.data(), body);
    QCOMPARE(h.RcvdCount(), qint64(body.size()));
    QCOMPARE(h.RcvdHeader(), headers);
    QCOMPARE(h.State(), httpReady);
    // Every header line was reported once, whole (but for a line that failed to convert).
    const int failed = reason.endsWith("not a valid integer value") ? 1 : 0;
    QCOMPARE(log.events.filter(QRegularExpression("^header ")).size(), headers.size() - failed);
    if (body.isEmpty()) {
        QVERIFY(!log.events.contains("docbegin"));
        QVERIFY(!log.events.contains("docend"));
        QCOMPARE(log.tail(2), (QStringList{"state 0", "done 1 0"}));
    } else {
        QCOMPARE(log.tail(3), (QStringList{"docend", "state 0", "done 1 0"}));
    }
    if (extra.startsWith("ct=")) QCOMPARE(h.ContentType(), extra.mid(3));
    if (extra.startsWith("len=")) QCOMPARE(h.ContentLength(), extra.mid(4).toLongLong());
    if (extra.startsWith("doc=")) QCOMPARE(h.DocName(), extra.mid(4));
    if (!extra.startsWith("len=")) QCOMPARE(h.ContentLength(), qint64(-1));
}

void TestHttpProt::endlessHeader_data()
{
    // The server never closes: the client ends the request itself, as a failure.
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QString>("reason");
    QByteArrayList line{"HTTP/1.0 200 OK\r\nX-Long: "};
    QByteArrayList lines{"HTTP/1.0 200 OK\r\n"};
    for (int i = 0; i < 100; ++i) {
        line << QByteArray(1000, 'x');
        lines << QByteArray("X-Filler: " + QByteArray(988, 'y') + "\r\n");
    }
    QTest::newRow("a line without end") << line << "HTTP line too long";
    QTest::newRow("lines without a blank one") << lines << "HTTP header too long";
}

void TestHttpProt::endlessHeader()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QString, reason);
    ScriptedServer srv;
    srv.answerHttp(chunks, false, 5);
    THttpCli h;
    HttpLog log;
    log.attach(h);
    h.URL = srv.url("/f");
    h.GetAsync();
    QTRY_VERIFY_WITH_TIMEOUT(log.done, 30000);
    QCOMPARE(h.StatusCode(), 404);
    QCOMPARE(h.ReasonPhrase(), reason);
    QCOMPARE(h.State(), httpReady);
    QVERIFY(h.RcvdHeader().size() <= THttpCli::MaxHeaderBytes / 1000 + 1);
    QVERIFY(!log.events.contains("docbegin"));
}

void TestHttpProt::redirects_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("path") << "path";
    QTest::newRow("absolute") << "absolute";
    QTest::newRow("proxied path") << "proxy";
    QTest::newRow("endless loop") << "loop";
}

void TestHttpProt::redirects()
{
    QFETCH(QString, kind);
    ScriptedServer target, first;
    target.answerHttp({"HTTP/1.0 200 OK\r\n\r\nfinal"});
    const QByteArray absolute = target.url("/new").toLatin1();
    first.onRead = [&](QTcpSocket* s, int, const QByteArray& all) {
        if (!all.contains("\r\n\r\n") || s->property("answered").toBool()) return;
        s->setProperty("answered", true);
        // A path whose query holds an address still names the same server.
        QByteArray where = kind == "absolute" ? absolute
                           : kind == "path"   ? QByteArray("/moved?shttp://127.0.0.9:1/x&x=1")
                                              : QByteArray("/moved");
        if (all.contains("/moved") && kind != "loop") {
            s->write("HTTP/1.0 200 OK\r\n\r\nmoved body");
        } else {
            s->write("HTTP/1.0 302 Found\r\nLocation: " + where + "\r\n\r\nignored body");
        }
        s->disconnectFromHost();
    };
    THttpCli h;
    HttpLog log;
    log.attach(h);
    h.URL = first.url("/start");
    if (kind == "proxy") {
        // The scripted server plays the proxy for host h, port 8000.
        h.URL = "http://h:8000/start";
        h.Proxy = "127.0.0.1:" + QString::number(first.port());
    }
    h.GetAsync();
    QTRY_VERIFY_WITH_TIMEOUT(log.done, 10000);
    QVERIFY(!log.body.contains("ignored"));
    if (kind == "loop") {
        QCOMPARE(h.StatusCode(), 404);
        QCOMPARE(h.ReasonPhrase(), QString("too many redirections"));
        QCOMPARE(first.received.size(), THttpCli::MaxRedirects + 1);
        return;
    }
    QCOMPARE(h.StatusCode(), 200);
    QCOMPARE(h.RcvdHeader(), QStringList{"HTTP/1.0 200 OK"});
    // Never Ready in between: one Ready, at the end.
    QCOMPARE(log.events.count("state 0"), 1);
    if (kind == "absolute") {
        QCOMPARE(log.body, QByteArray("final"));
        QVERIFY(target.received.value(0).startsWith("GET /new HTTP/1.0\r\nHost: 127.0.0.1\r\n"));
        QCOMPARE(h.Location(), QString::fromLatin1(absolute));
        QVERIFY(log.events.contains("location " + QString::fromLatin1(absolute)));
    } else if (kind == "path") {
        QCOMPARE(log.body, QByteArray("moved body"));
        QVERIFY(first.received.value(1).startsWith(
            "GET /moved?shttp://127.0.0.9:1/x&x=1 HTTP/1.0\r\n"));
        QCOMPARE(h.Location(), QString("/moved?shttp://127.0.0.9:1/x&x=1"));
    } else {
        QCOMPARE(log.body, QByteArray("moved body"));
        QVERIFY2(
            first.received.value(1).startsWith("GET http://h:8000/moved HTTP/1.0\r\nHost: h\r\n"),
            first.received.value(1).constData());
    }
}

// A caller may free the client from inside any of its events, as the owners of the banner,
// the list and the updater do when they are closed in the middle of a request. The client's
// guards stop it from touching itself afterwards: under the sanitizer build a use after
// the free would end the test.
void TestHttpProt::freedByItsCaller()
{
    ScriptedServer srv;
    srv.onRead = [&srv](QTcpSocket* s, int, const QByteArray& all) {
        if (!all.contains("\r\n\r\n") || s->property("answered").toBool()) return;
        s->setProperty("answered", true);
        if (all.startsWith("GET /r "))
            s->write("HTTP/1.0 302 Found\r\nLocation: " + srv.url("/d").toLatin1() + "\r\n\r\n");
        else
            s->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + QByteArray(3000, 'b'));
        s->disconnectFromHost();
    };
    const QStringList events = {"state", "connected", "headerend", "docbegin",
                                "data",  "docend",    "location",  "done"};
    for (const QString& when : events) {
        auto* h = new THttpCli;
        QPointer<THttpCli> alive(h);
        int freed = 0;
        QStringList after; // events that reached this caller once the client was gone
        auto on = [&, h](const QString& name) {
            if (!alive) {
                after << name;
                return;
            }
            if (name != when || freed) return;
            ++freed;
            delete h;
        };
        h->OnStateChange = [on](THttpCli*) { on("state"); };
        h->OnSessionConnected = [on](THttpCli*) { on("connected"); };
        h->OnHeaderEnd = [on](THttpCli*) { on("headerend"); };
        h->OnDocBegin = [on](THttpCli*) { on("docbegin"); };
        h->OnDocData = [on](THttpCli*, const char*, int) { on("data"); };
        h->OnDocEnd = [on](THttpCli*) { on("docend"); };
        h->OnLocationChange = [on](THttpCli*) { on("location"); };
        h->OnRequestDone = [on](THttpCli*, THttpRequest, quint16) { on("done"); };
        h->URL = srv.url("/r");
        h->GetAsync();
        QTRY_VERIFY2_WITH_TIMEOUT(freed == 1, qPrintable(when), 10000);
        QVERIFY(!alive);
        QTest::qWait(50); // whatever was queued for the client runs, and finds it gone
        QVERIFY2(after.isEmpty(), qPrintable(when + ": " + after.join(' ')));
    }
}

void TestHttpProt::aborts()
{
    // Idle: nothing happens.
    {
        THttpCli h;
        HttpLog log;
        log.attach(h);
        h.Abort();
        QTest::qWait(20);
        QVERIFY(log.events.isEmpty());
    }
    // During the look-up, during the connect, during the body: each ends with the same
    // results and the same order of events.
    ScriptedServer srv;
    srv.onRead = [](QTcpSocket* s, int, const QByteArray& all) {
        if (!all.contains("\r\n\r\n") || s->property("streaming").toBool()) return;
        s->setProperty("streaming", true);
        s->write("HTTP/1.0 200 OK\r\n\r\n");
        // An endless stream.
        auto* t = new QTimer(s);
        QObject::connect(t, &QTimer::timeout, s, [s] { s->write(QByteArray(4096, 'a')); });
        t->start(5);
    };
    ScriptedServer silent; // accepts, reads the request, never answers
    for (const QString when : {"lookup", "connect", "header", "body"}) {
        THttpCli h;
        HttpLog log;
        log.attach(h);
        h.URL = when == "lookup"   ? "http://localhost:" + QString::number(srv.port()) + "/"
                : when == "header" ? silent.url("/")
                                   : srv.url("/");
        qint64 abortAt = -1;
        if (when == "body") {
            h.OnDocData = [&](THttpCli* c, const char*, int) {
                if (c->RcvdCount() > 100000 && abortAt < 0) {
                    abortAt = c->RcvdCount();
                    c->Abort();
                }
            };
        }
        h.GetAsync();
        if (when == "lookup") QCOMPARE(h.State(), httpDnsLookup);
        if (when == "connect") QCOMPARE(h.State(), httpDnsLookupDone);
        if (when == "header") QTRY_COMPARE(h.State(), httpWaitingHeader);
        if (when != "body") h.Abort();
        QTRY_VERIFY2(log.done, qPrintable(when));
        QCOMPARE(h.StatusCode(), 404);
        QCOMPARE(h.ReasonPhrase(), QString("Connection aborted on request"));
        QCOMPARE(h.RequestDoneError(), quint16(3));
        QVERIFY(log.events.contains("state 7"));
        QCOMPARE(log.tail(2), (QStringList{"state 0", "done 1 3"}));
        if (when == "body") {
            QCOMPARE(log.tail(3).first(), QString("docend"));
            QCOMPARE(h.RcvdCount(), abortAt);
        }
        // The component is ready for the next request.
        h.OnDocData = nullptr;
        log.done = false;
        h.URL = srv.url("/");
        h.OnHeaderEnd = [](THttpCli* c) { c->Abort(); };
        h.GetAsync();
        QTRY_VERIFY(log.done);
    }
}

void TestHttpProt::busyAndFailures()
{
    ScriptedServer srv;
    srv.answerHttp({"HTTP/1.0 200 OK\r\n\r\n", "body"}, true, 100);
    THttpCli h;
    HttpLog log;
    log.attach(h);
    h.URL = srv.url("/");
    h.GetAsync();
    try {
        h.GetAsync();
        QFAIL("no exception");
    } catch (const EHttpException& e) {
        QCOMPARE(e.ErrorCode, 1);
        QCOMPARE(e.Message, QString("HTTP component is busy"));
    }
    QTRY_VERIFY(log.done);
    QCOMPARE(log.body, QByteArray("body")); // the running request went on untouched

    struct Case
    {
        QString url, reason;
        quint16 error;
    };
    const QList<Case> cases = {
        {"http://127.0.0.1:" + QString::number(dwtest::freePort()) + "/",
         "Connection refused (Error #10061)", 10061},
        {"http://" + kBadName + "/", "can't resolve hostname to IP address", 0},
        {"http://127.0.0.1:99999/", "can't connect: Invalid argument (Error #10022)", 10022},
    };
    for (const Case& c : cases) {
        log = HttpLog();
        log.attach(h);
        h.URL = c.url;
        h.GetAsync();
        QTRY_VERIFY(log.done);
        QCOMPARE(h.StatusCode(), 404);
        QCOMPARE(h.ReasonPhrase(), c.reason);
        QCOMPARE(h.RequestDoneError(), c.error);
        QCOMPARE(log.tail(2), (QStringList{"state 0", QStringLiteral("done 1 %1").arg(c.error)}));
    }

    // An empty host raises the socket's error and waits for Abort.
    h.URL = "http:///x";
    log = HttpLog();
    log.attach(h);
    try {
        h.GetAsync();
        QFAIL("no exception");
    } catch (const ESocketException& e) {
        QCOMPARE(e.Message, QString("DNS lookup: invalid host name."));
    }
    QCOMPARE(h.State(), httpDnsLookup);
    h.Abort();
    QTRY_VERIFY(log.done);
    QCOMPARE(h.State(), httpReady);
}

void TestHttpProt::postAndHead()
{
    ScriptedServer srv;
    // Answers once the whole body (Content-Length) is in.
    srv.onRead = [](QTcpSocket* s, int, const QByteArray& all) {
        int end = int(all.indexOf("\r\n\r\n"));
        if (end < 0 || s->property("answered").toBool()) return;
        QRegularExpressionMatch m = QRegularExpression("Content-Length: (\\d+)").match(all);
        int want = m.hasMatch() ? m.captured(1).toInt() : 0;
        if (all.size() - end - 4 < want) return;
        s->setProperty("answered", true);
        s->write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        s->disconnectFromHost();
    };
    THttpCli h;
    HttpLog log;
    log.attach(h);
    h.URL = srv.url("/form");
    try {
        h.PostAsync();
        QFAIL("no exception");
    } catch (const EHttpException& e) {
        QCOMPARE(e.ErrorCode, 2);
        QCOMPARE(e.Message, QString("HTTP component has nothing to post"));
    }
    QByteArray body(20000, 'b'); // more than one piece
    QBuffer in(&body);
    in.open(QIODevice::ReadOnly);
    h.SendStream = &in;
    QStringList sendEvents;
    h.OnSendBegin = [&](THttpCli*) { sendEvents << "begin"; };
    h.OnSendData = [&](THttpCli*, const char*, int n) { sendEvents << QString::number(n); };
    h.OnSendEnd = [&](THttpCli*) { sendEvents << "end"; };
    h.PostAsync();
    QTRY_VERIFY(log.done);
    QCOMPARE(log.body, QByteArray("ok"));
    QCOMPARE(sendEvents, (QStringList{"begin", "8192", "8192", "3616", "end"}));
    const QByteArray got = srv.received.value(0);
    QVERIFY(got.startsWith("POST /form HTTP/1.0\r\nContent-Type: "
                           "application/x-www-form-urlencoded\r\nHost: 127.0.0.1\r\n"
                           "Content-Length: 20000\r\n\r\n"));
    QVERIFY(got.endsWith(body));
    QCOMPARE(log.events.last(), QString("done 2 0"));

    log = HttpLog();
    log.attach(h);
    h.HeadAsync();
    QTRY_VERIFY(log.done);
    QVERIFY(srv.received.value(1).startsWith("HEAD /form HTTP/1.0\r\n"));
    QCOMPARE(log.events.last(), QString("done 3 0"));
}

void TestHttpProt::throughTinyproxy()
{
    QString exe = dwtest::findProgram("tinyproxy");
    if (exe.isEmpty()) DW_PEER_MISSING("tinyproxy", "tinyproxy is not installed");
    QTemporaryDir dir;
    quint16 port = dwtest::freePort();
    QString conf = dwtest::writeFile(
        dir.filePath("tinyproxy.conf"),
        QStringLiteral("Port %1\nListen 127.0.0.1\nAllow 127.0.0.1\nBasicAuth pu pp\n"
                       "Timeout 30\nMaxClients 5\n")
            .arg(port)
            .toLatin1());
    dwtest::Peer proxy;
    QVERIFY(proxy.start(exe, {"-d", "-c", conf}, dir.path()));
    QVERIFY2(dwtest::waitForTcpPort(port), qPrintable(proxy.output()));

    ScriptedServer origin;
    origin.answerHttp({"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nvia proxy"});
    THttpCli h;
    HttpLog log;
    log.attach(h);
    h.URL = "http://127.0.0.1:" + QString::number(origin.port()) + "/x?y=1";
    h.Proxy = "127.0.0.1";
    h.ProxyPort = QString::number(port);
    // Without credentials the proxy refuses; the refusal is its answer, delivered as such.
    h.GetAsync();
    QTRY_VERIFY(log.done);
    QCOMPARE(h.StatusCode(), 407);
    QVERIFY(origin.received.isEmpty());

    log = HttpLog();
    log.attach(h);
    h.ProxyUsername = "pu";
    h.ProxyPassword = "pp";
    h.GetAsync();
    QTRY_VERIFY(log.done);
    QCOMPARE(h.StatusCode(), 200);
    QCOMPARE(log.body, QByteArray("via proxy"));
    const QByteArray got = origin.received.value(0);
    QVERIFY2(got.startsWith("GET /x?y=1 HTTP/1."), got.constData());
    QVERIFY2(got.contains("\r\nHost: 127.0.0.1"), got.constData());
    QVERIFY(!got.contains("Proxy-Authorization"));
}

void TestHttpProt::throughSocks()
{
    QString exe = dwtest::findProgram("danted");
    if (exe.isEmpty()) DW_PEER_MISSING("dante-server", "danted is not installed");
    QTemporaryDir dir;
    quint16 port = dwtest::freePort();
    QString conf = dwtest::writeFile(
        dir.filePath("danted.conf"),
        QStringLiteral("logoutput: stderr\ninternal: 127.0.0.1 port = %1\nexternal: 127.0.0.1\n"
                       "socksmethod: none\nclientmethod: none\nuser.privileged: root\n"
                       "user.unprivileged: nobody\n"
                       "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                       "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n command: connect\n}\n")
            .arg(port)
            .toLatin1());
    dwtest::Peer proxy;
    QVERIFY(proxy.start(exe, {"-f", conf, "-p", dir.filePath("danted.pid")}, dir.path()));
    QVERIFY2(dwtest::waitForTcpPort(port), qPrintable(proxy.output()));

    ScriptedServer origin;
    origin.answerHttp({"HTTP/1.0 200 OK\r\n\r\nthrough socks"});
    THttpCli h;
    HttpLog log;
    log.attach(h);
    h.CtrlSocket()->SetSocksServer("127.0.0.1");
    h.CtrlSocket()->SetSocksPort(QString::number(port));
    h.CtrlSocket()->SetSocksLevel("5");
    h.URL = origin.url("/s");
    h.GetAsync();
    QTRY_VERIFY(log.done);
    QCOMPARE(h.StatusCode(), 200);
    QCOMPARE(log.body, QByteArray("through socks"));

    // The proxy cannot reach the peer: its refusal is the request's failure text.
    log = HttpLog();
    log.attach(h);
    h.URL = "http://127.0.0.1:" + QString::number(dwtest::freePort()) + "/";
    h.GetAsync();
    QTRY_VERIFY_WITH_TIMEOUT(log.done, 10000);
    QCOMPARE(h.StatusCode(), 404);
    QCOMPARE(h.ReasonPhrase(), QString("connection refused (Error #20008)"));
    QCOMPARE(h.RequestDoneError(), quint16(20008));
}

QTEST_GUILESS_MAIN(TestHttpProt)
#include "test_httpprot.moc"
