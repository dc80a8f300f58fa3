/*
 * Writes an object's fields as one JSON object and reads them back. Each encode call appends the
 * value's JSON text to a shared buffer and notes in the key's entry where that text lies; toJson
 * sorts the entries and copies the pieces out in that order. On the way back openArchive checks
 * the class and version before a field is decoded.
 */
#include "platform/KeyedArchiver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Log.h"

namespace plat {

namespace {

char hexDigit(unsigned v) {
    return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10);
}

void appendEscape(QByteArray &out, char16_t u) {
    out.append("\\u", 2);
    for (int shift = 12; shift >= 0; shift -= 4) out.append(hexDigit((u >> shift) & 0xf));
}

// `s` as a JSON string, written as QJsonDocument writes it: UTF-8, the two JSON specials and the control
// characters escaped, a lone surrogate as its \u escape.
void appendJsonString(QByteArray &out, QStringView s) {
    out.append('"');
    const char16_t *p = s.utf16(), *const end = p + s.size();
    while (p != end) {
        const char16_t u = *p++;
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\') {
                out.append(static_cast<char>(u));
                continue;
            }
            out.append('\\');
            switch (u) {
                case '"':
                    out.append('"');
                    break;
                case '\\':
                    out.append('\\');
                    break;
                case 0x8:
                    out.append('b');
                    break;
                case 0xc:
                    out.append('f');
                    break;
                case 0xa:
                    out.append('n');
                    break;
                case 0xd:
                    out.append('r');
                    break;
                case 0x9:
                    out.append('t');
                    break;
                default:
                    out.append("u00", 3);
                    out.append(hexDigit(u >> 4));
                    out.append(hexDigit(u & 0xf));
            }
        } else if (u < 0x800) {
            // Two bytes, five bits and then six: 0xe9 becomes c3 a9.
            out.append(static_cast<char>(0xc0 | (u >> 6)));
            out.append(static_cast<char>(0x80 | (u & 0x3f)));
        } else if (!QChar::isSurrogate(u)) {
            out.append(static_cast<char>(0xe0 | (u >> 12)));
            out.append(static_cast<char>(0x80 | ((u >> 6) & 0x3f)));
            out.append(static_cast<char>(0x80 | (u & 0x3f)));
        } else if (QChar::isHighSurrogate(u) && p != end && QChar::isLowSurrogate(*p)) {
            // Takes the low half as well, so the loop does not meet it again as a lone surrogate.
            // The pair d83d de00 is U+1F600 and becomes f0 9f 98 80.
            const char32_t c = QChar::surrogateToUcs4(u, *p++);
            out.append(static_cast<char>(0xf0 | (c >> 18)));
            out.append(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
            out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            out.append(static_cast<char>(0x80 | (c & 0x3f)));
        } else {
            appendEscape(out, u);
        }
    }
    out.append('"');
}

}  // namespace

// The reference points into m_fields and a later push_back may move it, so a caller must finish
// with it before asking for another key. The caller sets both from and size.
KeyedArchiver::Field &KeyedArchiver::fieldFor(const QString &key) {
    for (Field &f : m_fields)
        if (f.key == key) return f;
    m_fields.push_back(Field{key, 0, 0});
    return m_fields.back();
}

// The text must already be valid JSON, as nothing is escaped here.
void KeyedArchiver::put(const QString &key, const char *json) {
    Field &f = fieldFor(key);
    // An offset, not a pointer, because the buffer may move as it grows. When a key is encoded
    // again its entry turns to the new text, and the old text stays in the buffer without being
    // written out.
    f.from = m_values.size();
    m_values.append(json);
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::putLatin1(const QString &key, const char *text) {
    Field &f = fieldFor(key);
    f.from = m_values.size();
    appendJsonString(m_values, QString::fromLatin1(text));
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::putInteger(const QString &key, qint64 value) {
    Field &f = fieldFor(key);
    f.from = m_values.size();
    // The longest value, the lowest qint64, takes 20 characters and a terminator. Writing the
    // digits directly avoids a double, which is inexact above 2^53.
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    m_values.append(digits, n);
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::encode(const QString &key, const QString &value) {
    Field &f = fieldFor(key);
    f.from = m_values.size();
    appendJsonString(m_values, value);
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::encode(const QString &key, double value) {
    Field &f = fieldFor(key);
    f.from = m_values.size();
    // JSON has no NaN or infinity; the null written for them decodes as 0. Finite values use the
    // shortest text that reads back as the same double.
    if (std::isfinite(value))
        m_values.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
    else
        m_values.append("null");
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::encode(const QString &key, const QStringList &value) {
    Field &f = fieldFor(key);
    f.from = m_values.size();
    m_values.append('[');
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (i) m_values.append(',');
        appendJsonString(m_values, value[i]);
    }
    m_values.append(']');
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::omit(const QString &key) {
    // Only the entry goes; its text stays in the buffer unused. A key that was not encoded is no
    // error.
    std::erase_if(m_fields, [&](const Field &f) { return f.key == key; });
}

QByteArray KeyedArchiver::toJson() const {
    std::vector<const Field *> order;
    order.reserve(m_fields.size());
    // Two braces, all value text, and for each key its length plus two quotes, a colon and a
    // comma. This is only a reservation: escapes or non-ASCII keys make the buffer grow.
    qsizetype size = 2 + m_values.size();
    for (const Field &f : m_fields) {
        order.push_back(&f);
        size += f.key.size() + 4;
    }
    // fieldFor keeps keys unique, so the output does not depend on the order of the encode calls.
    std::sort(order.begin(), order.end(), [](const Field *a, const Field *b) { return a->key < b->key; });
    QByteArray out;
    out.reserve(size);
    out.append('{');
    for (size_t i = 0; i < order.size(); ++i) {
        if (i) out.append(',');
        appendJsonString(out, order[i]->key);
        out.append(':');
        out.append(m_values.constData() + order[i]->from, order[i]->size);
    }
    out.append('}');
    return out;
}

QJsonObject KeyedArchiver::object() const {
    return QJsonDocument::fromJson(toJson()).object();
}

// Writes *out only on success; after a false return it is as the caller left it.
bool KeyedUnarchiver::openArchive(const QByteArray &data, const QString &className, QJsonObject *out) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        QVF_LOG_ERROR(QStringLiteral("archive is not a JSON object: %1").arg(err.errorString()));
        return false;
    }
    QJsonObject obj = doc.object();
    const QJsonValue cls = obj.value(QStringLiteral("$class"));
    if (!cls.isString() || cls.toString() != className) {
        // The found name comes from the data and can have any length, so the log line takes 64
        // characters at most.
        QVF_LOG_ERROR(QStringLiteral("archive of class '%1' where %2 was expected")
                          .arg(cls.toString().left(64), className));
        return false;
    }
    const QJsonValue version = obj.value(QStringLiteral("$v"));
    // toInteger gives 0 for a number that is not whole, so a version of 1.5 is refused as well.
    if (!version.isDouble() || version.toInteger() != 1) {
        QVF_LOG_ERROR(QStringLiteral("archive of %1 has an unknown version").arg(className));
        return false;
    }
    *out = std::move(obj);
    return true;
}

QString KeyedUnarchiver::decodeString(const QString &key) const {
    return m_obj.value(key).toString();
}

QStringList KeyedUnarchiver::decodeStringList(const QString &key) const {
    QStringList list;
    const QJsonValue v = m_obj.value(key);
    if (!v.isArray()) return list;
    for (const QJsonValue &e : v.toArray())
        if (e.isString()) list.append(e.toString());
    return list;
}

bool KeyedUnarchiver::decodeBool(const QString &key) const {
    const QJsonValue v = m_obj.value(key);
    if (v.isBool()) return v.toBool();
    // A number is accepted too, with any non-zero value as true; other types give false.
    return v.isDouble() && v.toDouble() != 0.0;
}

double KeyedUnarchiver::decodeDouble(const QString &key) const {
    return m_obj.value(key).toDouble();
}

int64_t KeyedUnarchiver::decodeInt64(const QString &key) const {
    const QJsonValue v = m_obj.value(key);
    if (!v.isDouble()) return 0;
    // A number with no exact 64-bit integer value, such as 2.5, gives 0 and is not rounded. The
    // narrower decoders cast this result, so they keep its low 32 bits.
    return v.toInteger(0);
}

}  // namespace plat
