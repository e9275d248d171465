#include "registry.h"
#include "debuglog.h"
#include "platform.h"

#include <QHash>
#include <QSet>
#include <QSettings>
#include <memory>

namespace {
std::unique_ptr<QSettings> g_store;
QString g_file;
// Per group, the stored value names as they are spelt in the file, and by their case-folded
// spelling the first of them in the file's order: made when a group is first looked up,
// dropped by every change (a value written or removed, the file synchronised or another
// file). A name looked up is found in these tables without asking the settings object.
struct TGroupNames
{
    QSet<QString> stored;
    QHash<QString, QString> folded;
};
QHash<QString, TGroupNames> g_names;

QSettings& store()
{
    const QString file = platform::RegistryFile();
    if (!g_store || g_file != file) {
        if (g_store) g_store->sync();
        g_store = std::make_unique<QSettings>(file, QSettings::IniFormat);
        g_file = file;
        g_names.clear();
    }
    return *g_store;
}

// QSettings groups are separated by "/"; registry paths by "\".
QString group(const QString& key)
{
    if (!key.contains('\\') && !key.endsWith('/')) return key;
    QString g = key;
    g.replace('\\', '/');
    while (g.endsWith('/'))
        g.chop(1);
    return g;
}

// Value names may hold any character; "/" and "\" would split the path.
QString escapeName(const QString& name)
{
    if (!name.contains('%') && !name.contains('/') && !name.contains('\\')) return name;
    QString n = name;
    return n.replace('%', "%25").replace('/', "%2F").replace('\\', "%5C");
}

QString valueKey(const QString& key, const QString& name)
{
    return group(key) + "/" + escapeName(name);
}

QString unescape(QString n)
{
    return n.replace("%2F", "/").replace("%5C", "\\").replace("%25", "%");
}

// Value names ignore letter case, as the registry's do: a value written as "BannerInterval"
// is read back as "bannerinterval". The exact spelling wins; otherwise the first stored
// spelling that matches without regard to case. Empty when the group has no such value.
QString storedKey(QSettings& s, const QString& key, const QString& name)
{
    const QString g = group(key);
    auto names = g_names.find(g);
    if (names == g_names.end()) {
        TGroupNames made;
        s.beginGroup(g);
        const QStringList keys = s.childKeys();
        s.endGroup();
        made.stored = QSet<QString>(keys.begin(), keys.end());
        for (const QString& n : keys) {
            const QString k = unescape(n).toCaseFolded();
            if (!made.folded.contains(k)) made.folded.insert(k, n);
        }
        names = g_names.insert(g, std::move(made));
    }
    const QString escaped = escapeName(name);
    if (names->stored.contains(escaped)) return g + "/" + escaped;
    const auto n = names->folded.constFind(name.toCaseFolded());
    return n == names->folded.constEnd() ? QString() : g + "/" + *n;
}
} // namespace

QString TRegistry::ReadString(const QString& key, const QString& name)
{
    QSettings& s = store();
    const QString k = storedKey(s, key, name);
    return k.isEmpty() ? QString() : s.value(k).toString();
}

bool TRegistry::ValueExists(const QString& key, const QString& name)
{
    QSettings& s = store();
    return !storedKey(s, key, name).isEmpty();
}

bool TRegistry::KeyExists(const QString& key)
{
    QSettings& s = store();
    s.beginGroup(group(key));
    const bool any = !s.childKeys().isEmpty() || !s.childGroups().isEmpty();
    s.endGroup();
    return any;
}

void TRegistry::WriteString(const QString& key, const QString& name, const QString& value)
{
    QSettings& s = store();
    const QString k = storedKey(s, key, name);
    s.setValue(k.isEmpty() ? valueKey(key, name) : k, value);
    g_names.clear();
}

void TRegistry::DeleteValue(const QString& key, const QString& name)
{
    QSettings& s = store();
    if (const QString k = storedKey(s, key, name); !k.isEmpty()) s.remove(k);
    g_names.clear();
}

void TRegistry::DeleteKey(const QString& key)
{
    store().remove(group(key));
    g_names.clear();
}

QStringList TRegistry::ValueNames(const QString& key)
{
    QSettings& s = store();
    s.beginGroup(group(key));
    QStringList names = s.childKeys();
    s.endGroup();
    for (QString& n : names)
        n = unescape(n);
    return names;
}

bool TRegistry::Flush()
{
    if (!g_store) return true;
    g_store->sync();
    g_names.clear();
    if (g_store->status() == QSettings::NoError) return true;
    DebugLog("Unable to write the settings file " + g_file, dcErrOut);
    return false;
}

void TRegistry::Reset()
{
    if (g_store) g_store->sync();
    g_store.reset();
    g_file.clear();
    g_names.clear();
}
