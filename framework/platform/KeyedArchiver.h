// Keyed archiving over one JSON object per object: the keys as the classes name them, plus "$class" and
// "$v": 1. 64-bit integers stay exact JSON integers (a uint64 is kept as its int64 bit pattern); BOOL is a
// JSON bool. Decoding names the class it accepts; another class, another version or bytes that are not a
// JSON object give null and a log line. A missing or mistyped key decodes as 0, "" or empty.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace plat {

class KeyedArchiver final {
  public:
    KeyedArchiver() { m_fields.reserve(16); }
    void encode(const QString &key, const QString &value);
    void encode(const QString &key, const QStringList &value);
    void encode(const QString &key, bool value) { put(key, value ? "true" : "false"); }
    void encode(const QString &key, double value);
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    void encode(const QString &key, T value) {
        putInteger(key, static_cast<qint64>(value));  // unsigned 64-bit: the same bits as int64
    }
    // Omits the key ("absent when never set").
    void omit(const QString &key);
    // The keys and values as a JSON object.
    QJsonObject object() const;

    // The archive of `root` (a class with kClassName and encodeWithCoder), compact UTF-8 JSON.
    template <typename T>
    static QByteArray archivedDataWithRootObject(const T &root) {
        KeyedArchiver c;
        c.putLatin1(QStringLiteral("$class"), T::kClassName);
        c.putInteger(QStringLiteral("$v"), 1);
        root.encodeWithCoder(c);
        return c.toJson();
    }

  private:
    // The values are written as JSON text into one buffer as they come; the object is put together with
    // its keys in order (the order QJsonDocument writes) only once, at the end.
    struct Field {
        QString key;
        qsizetype from = 0, size = 0;  // the value's text in m_values
    };
    void put(const QString &key, const char *json);
    void putLatin1(const QString &key, const char *text);
    void putInteger(const QString &key, qint64 value);
    Field &fieldFor(const QString &key);  // the key's entry, its old value dropped
    QByteArray toJson() const;
    std::vector<Field> m_fields;
    QByteArray m_values;
};

class KeyedUnarchiver final {
  public:
    explicit KeyedUnarchiver(QJsonObject obj) : m_obj(std::move(obj)) {}
    QString decodeString(const QString &key) const;
    QStringList decodeStringList(const QString &key) const;
    bool containsValueForKey(const QString &key) const { return m_obj.contains(key); }
    bool decodeBool(const QString &key) const;
    double decodeDouble(const QString &key) const;
    int64_t decodeInt64(const QString &key) const;
    uint64_t decodeUInt64(const QString &key) const { return static_cast<uint64_t>(decodeInt64(key)); }
    int32_t decodeInt32(const QString &key) const { return static_cast<int32_t>(decodeInt64(key)); }
    uint32_t decodeUInt32(const QString &key) const { return static_cast<uint32_t>(decodeInt64(key)); }

    // The object archived in `data` when it is of class T (T::initWithCoder builds it), else null.
    template <typename T>
    static std::shared_ptr<T> unarchiveObjectWithData(const QByteArray &data) {
        QJsonObject obj;
        if (!openArchive(data, QLatin1String(T::kClassName), &obj)) return nullptr;
        KeyedUnarchiver c(std::move(obj));
        return T::initWithCoder(c);
    }

  private:
    static bool openArchive(const QByteArray &data, const QString &className, QJsonObject *out);
    QJsonObject m_obj;
};

}  // namespace plat
