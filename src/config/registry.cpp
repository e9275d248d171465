#include "registry.h"
#include "debuglog.h"
#include "platform.h"

#include <QHash>
#include <QSettings>
#include <memory>

namespace {
std::unique_ptr<QSettings> g_store;
QString g_file;
// Per group, the stored value names by their case-folded spelling: made when a group is
// first looked up by a name not stored exactly so, dropped by every change (a value
// written or removed, the file synchronised or another file).
QHash<QString, QHash<QString, QString>> g_names;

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
    QString g = key;
    g.replace('\\', '/');
    while (g.endsWith('/'))
        g.chop(1);
    return g;
}

// Value names may hold any character; "/" and "\" would split the path.
QString valueKey(const QString& key, const QString& name)
{
    QString n = name;
    n.replace('%', "%25").replace('/', "%2F").replace('\\', "%5C");
    return group(key) + "/" + n;
}

QString unescape(QString n)
{
    return n.replace("%2F", "/").replace("%5C", "\\").replace("%25", "%");
}

// Value names ignore letter case, as the registry's do: a value written as "BannerInterval"
// is read back as "bannerinterval". The exact spelling is tried first; the scan runs only
// when it is missing.
QString storedKey(QSettings& s, const QString& key, const QString& name)
{
    const QString exact = valueKey(key, name);
    if (s.contains(exact)) return exact;
    const QString g = group(key);
    auto names = g_names.find(g);
    if (names == g_names.end()) {
        QHash<QString, QString> folded;
        s.beginGroup(g);
        // The first spelling in the file's order wins, as a scan would find it.
        for (const QString& n : s.childKeys()) {
            const QString k = unescape(n).toCaseFolded();
            if (!folded.contains(k)) folded.insert(k, n);
        }
        s.endGroup();
        names = g_names.insert(g, folded);
    }
    const auto n = names->constFind(name.toCaseFolded());
    return n == names->constEnd() ? exact : g + "/" + *n;
}
} // namespace

QString TRegistry::ReadString(const QString& key, const QString& name)
{
    QSettings& s = store();
    return s.value(storedKey(s, key, name)).toString();
}

bool TRegistry::ValueExists(const QString& key, const QString& name)
{
    QSettings& s = store();
    return s.contains(storedKey(s, key, name));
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
    s.setValue(storedKey(s, key, name), value);
    g_names.clear();
}

void TRegistry::DeleteValue(const QString& key, const QString& name)
{
    QSettings& s = store();
    s.remove(storedKey(s, key, name));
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
