#include "platform/KeyedArchiver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QVarLengthArray>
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
// characters escaped, a lone surrogate as its \u escape. `Ch`: char16_t (UTF-16) or char (Latin-1).
template <typename Ch>
void appendJsonText(QByteArray &out, const Ch *p, const Ch *const end) {
    out.append('"');
    const auto unit = [](Ch c) -> char16_t {
        if constexpr (std::is_same_v<Ch, char>)
            return static_cast<uchar>(c);
        else
            return c;
    };
    while (p != end) {
        const char16_t u = unit(*p++);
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
            out.append(static_cast<char>(0xc0 | (u >> 6)));
            out.append(static_cast<char>(0x80 | (u & 0x3f)));
        } else if (!QChar::isSurrogate(u)) {
            out.append(static_cast<char>(0xe0 | (u >> 12)));
            out.append(static_cast<char>(0x80 | ((u >> 6) & 0x3f)));
            out.append(static_cast<char>(0x80 | (u & 0x3f)));
        } else if (QChar::isHighSurrogate(u) && p != end && QChar::isLowSurrogate(unit(*p))) {
            const char32_t c = QChar::surrogateToUcs4(u, unit(*p++));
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

void appendJsonString(QByteArray &out, QStringView s) {
    appendJsonText(out, s.utf16(), s.utf16() + s.size());
}

void appendJsonString(QByteArray &out, QAnyStringView s) {
    s.visit([&out](auto v) {
        if constexpr (std::is_same_v<decltype(v), QLatin1StringView>)
            appendJsonText(out, v.data(), v.data() + v.size());
        else if constexpr (std::is_same_v<decltype(v), QStringView>)
            appendJsonString(out, v);
        else
            appendJsonString(out, QStringView(QString::fromUtf8(v.data(), v.size())));
    });
}

// The archiver each thread uses again, and whether an archive is being made with it.
thread_local std::unique_ptr<KeyedArchiver> t_scratch;
thread_local bool t_scratchInUse = false;
// Past these, the scratch's buffers go back to the heap after the archive.
constexpr qsizetype kScratchBytes = 64 * 1024;
constexpr size_t kScratchFields = 64;

}  // namespace

KeyedArchiver::Lease::Lease() {
    if (t_scratchInUse) {
        m_own = std::make_unique<KeyedArchiver>();
        m_archiver = m_own.get();
        return;
    }
    if (!t_scratch) t_scratch = std::make_unique<KeyedArchiver>();
    t_scratchInUse = true;
    m_archiver = t_scratch.get();
}

KeyedArchiver::Lease::~Lease() {
    if (m_own) return;
    m_archiver->clear();
    t_scratchInUse = false;
}

void KeyedArchiver::clear() {
    m_fields.clear();
    if (m_fields.capacity() > kScratchFields) std::vector<Field>().swap(m_fields);
    if (m_values.capacity() > kScratchBytes)
        m_values = QByteArray();
    else
        m_values.resize(0);  // the capacity stays
}

KeyedArchiver::Field &KeyedArchiver::fieldFor(QAnyStringView key, const QString *text) {
    for (Field &f : m_fields)
        if (QAnyStringView::equal(f.key(), key)) return f;
    Field f;
    if (text)
        f.text = *text;
    else
        key.visit([&f](auto v) {
            if constexpr (std::is_same_v<decltype(v), QLatin1StringView>) f.literal = v;
        });
    m_fields.push_back(std::move(f));
    return m_fields.back();
}

KeyedArchiver::Field &KeyedArchiver::fieldFor(const QString &key) {
    // A null text marks a literal's entry: a null key is kept as an empty text.
    if (key.isNull()) {
        static const QString empty(QLatin1StringView(""));
        return fieldFor(QAnyStringView(empty), &empty);
    }
    return fieldFor(QAnyStringView(key), &key);
}

KeyedArchiver::Field &KeyedArchiver::fieldFor(QLatin1StringView literal) {
    return fieldFor(QAnyStringView(literal), nullptr);
}

void KeyedArchiver::put(Field &f, bool value) {
    f.from = m_values.size();
    m_values.append(value ? "true" : "false");
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::putLatin1(Field &f, const char *text) {
    f.from = m_values.size();
    const QLatin1StringView t(text);
    appendJsonText(m_values, t.data(), t.data() + t.size());
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::putBase64(Field &f, const QByteArray &value) {
    // Base64 text needs no escape: the JSON string of its QString.
    f.from = m_values.size();
    m_values.append('"');
    m_values.append(value.toBase64());
    m_values.append('"');
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::putInteger(Field &f, qint64 value) {
    f.from = m_values.size();
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    m_values.append(digits, n);
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::put(Field &f, QStringView value) {
    f.from = m_values.size();
    appendJsonString(m_values, value);
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::put(Field &f, double value) {
    f.from = m_values.size();
    if (std::isfinite(value))
        m_values.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
    else
        m_values.append("null");
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::put(Field &f, const QStringList &value) {
    f.from = m_values.size();
    m_values.append('[');
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (i) m_values.append(',');
        appendJsonString(m_values, QStringView(value[i]));
    }
    m_values.append(']');
    f.size = m_values.size() - f.from;
}

void KeyedArchiver::omit(const QString &key) {
    std::erase_if(m_fields, [&](const Field &f) { return QAnyStringView::equal(f.key(), key); });
}

QByteArray KeyedArchiver::toJson() const {
    QVarLengthArray<const Field *, 32> order;
    order.reserve(static_cast<qsizetype>(m_fields.size()));
    qsizetype size = 2 + m_values.size();
    for (const Field &f : m_fields) {
        order.push_back(&f);
        size += f.key().size() + 4;
    }
    std::sort(order.begin(), order.end(),
              [](const Field *a, const Field *b) { return QAnyStringView::compare(a->key(), b->key()) < 0; });
    QByteArray out;
    out.reserve(size);
    out.append('{');
    for (qsizetype i = 0; i < order.size(); ++i) {
        if (i) out.append(',');
        appendJsonString(out, order[i]->key());
        out.append(':');
        out.append(m_values.constData() + order[i]->from, order[i]->size);
    }
    out.append('}');
    return out;
}

QJsonObject KeyedArchiver::object() const {
    return QJsonDocument::fromJson(toJson()).object();
}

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
        QVF_LOG_ERROR(QStringLiteral("archive of class '%1' where %2 was expected")
                          .arg(cls.toString().left(64), className));
        return false;
    }
    const QJsonValue version = obj.value(QStringLiteral("$v"));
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
    return v.isDouble() && v.toDouble() != 0.0;
}

double KeyedUnarchiver::decodeDouble(const QString &key) const {
    return m_obj.value(key).toDouble();
}

int64_t KeyedUnarchiver::decodeInt64(const QString &key) const {
    const QJsonValue v = m_obj.value(key);
    if (!v.isDouble()) return 0;
    return v.toInteger(0);
}

}  // namespace plat
