#pragma once
// The directory's storage: the stations it lists, the listings stations make through the
// directory protocol, forum posts, usage reports and the message of the day's texts, in
// one database reached through Qt SQL: an SQLite file (one process) or PostgreSQL (any
// number of processes sharing it). Every value from outside is bound, never put into
// SQL text. Writes that belong together are one transaction, so a process killed at any
// moment leaves either all of them or none.
#include "motd.h"
#include "station.h"
#include "webpages.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>
#include <optional>

class QSqlQuery;

namespace dwdir {

// A station that listed itself through the directory protocol.
struct Listing
{
    QByteArray sid;
    QByteArray source; // the address the listing was made from
    QByteArray listenUrl;
    QByteArray name, genre, description, url, contentType, stype, audioInfo;
    qint64 bitrate = 0;
    QByteArray song;
    qint64 listeners = 0;
    qint64 maxListeners = 0;
    qint64 added = 0;
    qint64 touched = 0;
    bool verified = false; // a stream answered at the listen URL
};

// The station record of a listing, as the lists show it.
Station stationOf(const Listing& l);

class Store : public QObject
{
    Q_OBJECT
public:
    // The schema this program writes; older databases are migrated at open.
    static constexpr int kSchemaVersion = 2;

    explicit Store(QObject* parent = nullptr);
    ~Store() override;

    // `location`: "postgresql://USER[:PASSWORD]@HOST:PORT/NAME", ":memory:", or the path of
    // an SQLite file (its folder is made). Applies the migrations. False with `error` set
    // when the database cannot be opened or is of a newer schema than this program's.
    bool open(const QString& location, QString* error);
    bool isUp() const { return up_; }
    bool isPostgres() const { return postgres_; }
    // The schema version found in the database.
    int schemaVersion();
    QString lastError() const { return lastError_; }

    // Replaces the stations of `origin` ("catalog", "import") with `stations`, unless the
    // last replacement had the same `fingerprint` (then Unchanged).
    enum class Import
    {
        Done,
        Unchanged,
        Failed
    };
    Import replaceStations(const QByteArray& origin, const QList<Station>& stations,
                           const QByteArray& fingerprint);
    // True when stations of `origin` were ever imported into this database.
    std::optional<bool> imported(const QByteArray& origin);

    // Every verified listing (newest first), then every stored station; prepared.
    std::optional<QList<Station>> stations();

    // Adds a post, keeping the newest `keep` of its key.
    bool addPost(const QString& key, const ForumPost& p, int keep);
    std::optional<QList<ForumPost>> posts(const QString& key);
    bool addReport(qint64 time, const QByteArray& from, const QByteArray& text);
    std::optional<qint64> reportCount();

    // The news and pushed settings of the message of the day.
    bool setMotdTexts(const QByteArray& news, const QByteArray& pushed);
    bool motdTexts(QByteArray& news, QByteArray& pushed);

    // Listings. A new listing replaces one of the same listen URL from the same source.
    bool addListing(const Listing& l);
    std::optional<qint64> listingCount(const QByteArray& source);
    std::optional<Listing> listing(const QByteArray& sid);
    // 1 touched, 0 no such listing from `source`, -1 failed.
    int touchListing(const QByteArray& sid, const QByteArray& source, const QByteArray& song,
                     qint64 listeners, qint64 maxListeners, qint64 now);
    bool verifyListing(const QByteArray& sid);
    int removeListing(const QByteArray& sid, const QByteArray& source);
    // Drops the listings last touched before `before`; how many went, -1 on failure.
    int expireListings(qint64 before);

signals:
    // The stored data changed (here or, through the database, in another process).
    // `structural`: stations or listings came or went; else only figures changed.
    void changed(bool structural);
    // The database went away (false) or came back (true).
    void availabilityChanged(bool up);

private:
    bool connectDb(QString* error);
    bool migrate(QString* error);
    bool begin();
    bool commit();
    void rollback();
    bool exec(QSqlQuery& q);
    bool exec(const QString& sql);
    // A statement failed: find out whether the database itself is gone.
    void failed(const QSqlQuery& q);
    void goDown();
    void reconnect();
    void check();
    void notifyOthers(bool structural);
    void sendNotify(const QString& what);

    QString location_;
    QString connection_;
    bool postgres_ = false;
    bool up_ = false;
    QString lastError_;
    QTimer health_;
    QTimer reconnect_;
    qint64 dataVersion_ = -1;
    // Figure changes are announced to other processes at most this often.
    QElapsedTimer lastTouchNotify_;
    QTimer touchNotify_;
};

} // namespace dwdir
