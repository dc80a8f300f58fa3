/*
 * Checks that archiving a sample object gives byte for byte what QJsonDocument's compact writer
 * gives for the same values, and that either form reads back to equal fields. Sample supplies both
 * sides: encodeWithCoder feeds the archiver, asQJsonDocumentWrites builds the reference, and
 * initWithCoder rebuilds the object. The first two must name the same keys with the same values,
 * or the byte comparison fails. A second test covers replaced and omitted keys.
 */
#include "platform/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <limits>

namespace {

// One value of every kind the archive writes, and the same object as QJsonDocument writes it (the
// archives stored before the archiver wrote its JSON itself).
struct Sample {
    static constexpr const char kClassName[] = "Sample";
    QString text;
    QStringList list;
    qint64 integer = 0;
    uint64_t unsignedBits = 0;
    double real = 0;
    bool flag = false;

    void encodeWithCoder(plat::KeyedArchiver &c) const {
        c.encode(QStringLiteral("text"), text);
        c.encode(QStringLiteral("list"), list);
        c.encode(QStringLiteral("integer"), integer);
        c.encode(QStringLiteral("unsignedBits"), unsignedBits);
        c.encode(QStringLiteral("real"), real);
        c.encode(QStringLiteral("flag"), flag);
        c.encode(QStringLiteral("Zeta"), 1);  // an upper-case key sorts first
        c.encode(QStringLiteral("a_b"), 2);
    }
    // "Zeta" and "a_b" are not read back: they are there only to test the key order in the written
    // bytes.
    static std::shared_ptr<Sample> initWithCoder(const plat::KeyedUnarchiver &c) {
        auto s = std::make_shared<Sample>();
        s->text = c.decodeString(QStringLiteral("text"));
        s->list = c.decodeStringList(QStringLiteral("list"));
        s->integer = c.decodeInt64(QStringLiteral("integer"));
        s->unsignedBits = c.decodeUInt64(QStringLiteral("unsignedBits"));
        s->real = c.decodeDouble(QStringLiteral("real"));
        s->flag = c.decodeBool(QStringLiteral("flag"));
        return s;
    }
    QByteArray asQJsonDocumentWrites() const {
        // The order of the inserts is free, since QJsonObject keeps its keys sorted: "$class",
        // "$v", "Zeta", "a_b", "flag", and so on to "unsignedBits".
        QJsonObject o;
        o.insert(QStringLiteral("$class"), QLatin1String(kClassName));
        o.insert(QStringLiteral("$v"), 1);
        o.insert(QStringLiteral("text"), text);
        o.insert(QStringLiteral("list"), QJsonArray::fromStringList(list));
        o.insert(QStringLiteral("integer"), integer);
        // The bits go out as a signed number: the largest uint64_t is written as -1, and 1 << 63
        // as -9223372036854775808. Reading must give the same unsigned bits again.
        o.insert(QStringLiteral("unsignedBits"), static_cast<qint64>(unsignedBits));
        o.insert(QStringLiteral("real"), real);
        o.insert(QStringLiteral("flag"), flag);
        o.insert(QStringLiteral("Zeta"), 1);
        o.insert(QStringLiteral("a_b"), 2);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
};

TEST(KeyedArchiver, WritesTheBytesQJsonDocumentWroteAndReadsBothBack) {
    const QString controls = QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f) + "\b\f\n\r\t";
    // The "x" ends loneHigh, so loneHigh + loneLow still holds two unpaired surrogates; side by
    // side, 0xd83d and 0xde00 would form one valid character.
    const QString loneHigh = QString(QChar(0xd83d)) + "x", loneLow = QString(QChar(0xde00));
    // The numbers sit where a conversion would show: (1 << 53) + 1 is 9007199254740993, which a
    // double cannot hold, so an integer passed through one would come back changed.
    const struct {
        const char *what;
        Sample s;
    } cases[] = {
        {"empty", {}},
        {"plain", {"photo 1.jpg", {"a", "b"}, 42, 7, 0.5, true}},
        {"quotes and slashes", {R"(a "quoted" \ back/slash)", {"\"", "\\"}, -1, 0, -2.25, false}},
        {"control characters", {controls, {controls}, 0, 0, 0, false}},
        {"non-ASCII", {QStringLiteral("名前 é ü \u00a0 \u20ac 😀"), {QStringLiteral("写真")}, 1, 1, 1, true}},
        {"lone surrogates", {loneHigh + loneLow, {loneLow}, 0, 0, 0, false}},
        {"integer limits",
         {"", {}, std::numeric_limits<qint64>::min(), std::numeric_limits<uint64_t>::max(), 0, false}},
        {"large integers", {"", {}, (qint64(1) << 53) + 1, uint64_t(1) << 63, 0, false}},
        {"reals", {"", {}, 0, 0, 1.0 / 3.0, false}},
        {"big real", {"", {}, 0, 0, 1e21, false}},
        {"small real", {"", {}, 0, 0, -1.5e-7, false}},
        {"integral real", {"", {}, 0, 0, 12345678.0, false}},
    };
    for (const auto &c : cases) {
        const QByteArray ours = plat::KeyedArchiver::archivedDataWithRootObject(c.s);
        const QByteArray before = c.s.asQJsonDocumentWrites();
        EXPECT_EQ(ours, before) << c.what;
        for (const QByteArray &data : {ours, before}) {
            const auto back = plat::KeyedUnarchiver::unarchiveObjectWithData<Sample>(data);
            // The checks below dereference the pointer, so a null ends the whole test here, with
            // the remaining cases not run.
            ASSERT_NE(back, nullptr) << c.what;
            EXPECT_EQ(back->text, c.s.text) << c.what;
            EXPECT_EQ(back->list, c.s.list) << c.what;
            EXPECT_EQ(back->integer, c.s.integer) << c.what;
            EXPECT_EQ(back->unsignedBits, c.s.unsignedBits) << c.what;
            EXPECT_EQ(back->real, c.s.real) << c.what;
            EXPECT_EQ(back->flag, c.s.flag) << c.what;
        }
    }
}

TEST(KeyedArchiver, ALaterValueReplacesTheKeyAndAnOmittedKeyIsAbsent) {
    plat::KeyedArchiver c;
    // "b" is set first, as a number, and later as a string: the new value may change the type, and
    // "a" still comes first in the output.
    c.encode(QStringLiteral("b"), 1);
    c.encode(QStringLiteral("a"), QStringLiteral("first"));
    c.encode(QStringLiteral("b"), QStringLiteral("second"));
    c.encode(QStringLiteral("gone"), true);
    c.omit(QStringLiteral("gone"));
    c.omit(QStringLiteral("never set"));
    EXPECT_EQ(QJsonDocument(c.object()).toJson(QJsonDocument::Compact), R"({"a":"first","b":"second"})");
}

}  // namespace
