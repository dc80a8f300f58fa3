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
#include <optional>
#include <type_traits>
#include <vector>

namespace plat {

// A class names each archived field once, in one function over the coder, which both directions run:
//     template <class Self, class Coder>
//     static void archiveFields(Self &self, Coder &c) {
//         c.field("size", self.size);
//         c.field("uuid", self.uuid, plat::OmitEmpty);
//     }
// encodeWithCoder passes the object and a KeyedArchiver, which writes each field under its key;
// initWithCoder a new object and a KeyedUnarchiver, which reads each back. A std::optional field is written
// only when set and read only when its key is there; a QByteArray is kept as Base64 text.
enum FieldRule { Always, OmitEmpty };  // OmitEmpty: an empty text is not written

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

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
    // One field of a class's archiveFields, written under `key` (see above).
    template <typename T>
    void field(const char *key, const T &value, FieldRule rule = Always) {
        if constexpr (IsOptional<T>::value) {
            if (value) field(key, *value, rule);
        } else if constexpr (std::is_same_v<T, QByteArray>) {
            encode(QString::fromLatin1(key), QString::fromLatin1(value.toBase64()));
        } else if constexpr (std::is_same_v<T, QString>) {
            if (rule == Always || !value.isEmpty()) encode(QString::fromLatin1(key), value);
        } else {
            encode(QString::fromLatin1(key), value);
        }
    }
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
    // One field of a class's archiveFields, read from `key` (see above); the rule is the writer's.
    template <typename T>
    void field(const char *key, T &out, FieldRule = Always) const {
        const QString k = QString::fromLatin1(key);
        if constexpr (IsOptional<T>::value) {
            if (containsValueForKey(k)) out = decode<typename T::value_type>(k);
        } else {
            out = decode<T>(k);
        }
    }

    // The object archived in `data` when it is of class T (T::initWithCoder builds it), else null.
    template <typename T>
    static std::shared_ptr<T> unarchiveObjectWithData(const QByteArray &data) {
        QJsonObject obj;
        if (!openArchive(data, QLatin1String(T::kClassName), &obj)) return nullptr;
        KeyedUnarchiver c(std::move(obj));
        return T::initWithCoder(c);
    }

  private:
    template <typename T>
    T decode(const QString &key) const {
        if constexpr (std::is_same_v<T, QString>)
            return decodeString(key);
        else if constexpr (std::is_same_v<T, QStringList>)
            return decodeStringList(key);
        else if constexpr (std::is_same_v<T, QByteArray>)
            return QByteArray::fromBase64(decodeString(key).toLatin1());
        else if constexpr (std::is_same_v<T, bool>)
            return decodeBool(key);
        else if constexpr (std::is_floating_point_v<T>)
            return static_cast<T>(decodeDouble(key));
        else {
            static_assert(std::is_integral_v<T>,
                          "a field is a text, a list of texts, bytes, a bool or a number");
            return static_cast<T>(decodeInt64(key));
        }
    }
    static bool openArchive(const QByteArray &data, const QString &className, QJsonObject *out);
    QJsonObject m_obj;
};

}  // namespace plat
