// The replies written as text straight into bytes (JsonText, the record
// files' Base64) read exactly as the object model wrote them: the same bytes
// for edge values, random values of every magnitude, and files that cross
// the read blocks.
#include "commandjson.h"
#include "confinedfolder.h"
#include "fakeapplicationcontext.h"
#include "jsontext.h"
#include "kelvoradataserver.h"
#include "commands/records/recordfiles.h"
#include "replydraft.h"
#include "repeatedanswers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The reference text: the channels go through channelDataToJson into a QJsonDocument and come out
// compact. Every text written straight into bytes must equal this byte for byte.
QByteArray objectModelText(const QList<QList<float>>& channels)
{
    return QJsonDocument(channelDataToJson(channels)).toJson(QJsonDocument::Compact);
}

// The text under test: JsonText::appendChannelData writes the same channels into an empty buffer
// with no QJson objects in between.
QByteArray writtenText(const QList<QList<float>>& channels)
{
    QByteArray out;
    JsonText::appendChannelData(out, channels);
    return out;
}

// Reinterprets a 32-bit pattern as a float. memcpy keeps this defined where a pointer cast would
// break strict aliasing, so random patterns can reach NaNs, denormals and infinities as well as
// ordinary values.
float fromBits(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The first value whose two texts differ, for a readable failure.
QString firstDifference(const QList<float>& values)
{
    // Each value is checked alone, as one channel of one sample, so a mismatch names that sample
    // rather than a whole row. The message gives 17 significant digits, the eight hex digits of
    // the bits and both texts. An empty result means every value matched.
    for (float v : values) {
        const QList<QList<float>> one{{v}};
        if (writtenText(one) != objectModelText(one))
            return QStringLiteral("%1 (bits %2): %3 instead of %4")
                .arg(double(v), 0, 'g', 17)
                .arg(std::bit_cast<quint32>(v), 8, 16, QLatin1Char('0'))
                .arg(QString::fromLatin1(writtenText(one)), QString::fromLatin1(objectModelText(one)));
    }
    return QString();
}

} // namespace

// Each slot compares a text written straight into bytes with the one Qt's object model, or Qt's
// Base64, gives for the same input.
class TestReplyText : public QObject
{
    Q_OBJECT
private slots:
    void samplesReadAsTheObjectModelWroteThem_data();
    void samplesReadAsTheObjectModelWroteThem();
    void base64ReadsAsQtWroteIt();
    void recordFileBase64CrossesReadBlocks_data();
    void recordFileBase64CrossesReadBlocks();
    void objectWithRawMembersReadsAsTheWhole();
    void recordFilesReplyReadsAsTheObjectModelWroteIt();
    void memberIsWrittenAtOnceWithoutADispatch();
    void repeatedAnswersReadAsTheObjectModelWroteThem_data();
    void repeatedAnswersReadAsTheObjectModelWroteThem();
};

// Hand-picked edge values come first, among them signed zeros, the float limits, denormals, both
// infinities and a NaN. Three random rows follow, all drawn from one generator.
void TestReplyText::samplesReadAsTheObjectModelWroteThem_data()
{
    QTest::addColumn<QList<float>>("values");
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("edges") << QList<float>{0.0f, -0.0f, 0.004f, -0.004f, 0.005f, -0.005f, 0.01f, -0.01f, 0.29f,
                                            12.349f, -12.349f, 12.341f, 0.1f, 0.5f, 1.0f, -1.0f, 10.0f, 100.0f,
                                            1e5f, 1e6f, 1234567.0f, 99999.99f, -99999.99f, 83886.07f, 83886.08f,
                                            -83886.08f, 83886.1f, 1e7f, 12345678.0f, 1e9f, 1e12f, 1e13f, 9.9e12f,
                                            1e14f, 1e15f, 9.0071993e15f, 1e16f, 1e20f, 3.4e38f, -3.4e38f, FLT_MAX,
                                            -FLT_MAX, FLT_MIN, -FLT_MIN, 1e-40f, FLT_TRUE_MIN, inf, -inf,
                                            std::numeric_limits<float>::quiet_NaN()};
    // One fixed seed feeds all three random rows, so each run sees the same values and a failure
    // can be repeated.
    QRandomGenerator random(20261215);
    QList<float> bits;
    for (int i = 0; i < 200000; ++i)
        bits.append(fromBits(random.generate()));
    QTest::newRow("random bit patterns") << bits;
    QList<float> signal;
    for (int i = 0; i < 200000; ++i)
        signal.append(float((random.generateDouble() - 0.5) * 2000.0));
    QTest::newRow("random microvolts") << signal;
    QList<float> around;
    // Each round adds two values. The first is the float next to 83886.08, upward for odd i and
    // downward for even i, times a factor from 1 to 7: i = 3 takes the float just above it, times
    // 4. The second is a random fraction in [0, 1) scaled by 2 to a power from 0 to 127.
    for (int i = 0; i < 20000; ++i) {
        // Both sides of the single-precision limit of the hundredfold.
        around.append(std::nextafter(83886.08f, float(i % 2 ? 1e9 : -1e9)) * float(1 + i % 7));
        around.append(float(std::ldexp(random.generateDouble(), int(random.bounded(0, 128)))));
    }
    QTest::newRow("random magnitudes") << around;
}

// Each value is checked alone first, then the whole row as three channels of one reply, one of
// them empty and one holding only the first three samples, then no channels at all.
void TestReplyText::samplesReadAsTheObjectModelWroteThem()
{
    QFETCH(QList<float>, values);
    QCOMPARE(firstDifference(values), QString());
    // The same as whole replies: several channels, an empty one among them.
    const QList<QList<float>> channels{values, {}, values.mid(0, 3)};
    QCOMPARE(writtenText(channels), objectModelText(channels));
    QCOMPARE(writtenText({}), objectModelText({}));
}

// Sizes 0 to 7 cover every remainder modulo 3, so every padding case. 4095 to 4097 sit on either
// side of 4096, and 1 << 20 is a large input. The leading "x" shows that appendBase64String
// appends rather than overwrites.
void TestReplyText::base64ReadsAsQtWroteIt()
{
    QRandomGenerator random(7);
    for (int size : {0, 1, 2, 3, 4, 5, 6, 7, 100, 4095, 4096, 4097, 1 << 20}) {
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data)
            c = char(random.bounded(256));
        QByteArray out = "x";
        JsonText::appendBase64String(out, data.constData(), data.size());
        QCOMPARE(out, "x\"" + data.toBase64() + '"');
        // Subtracting one drops the "x", so base64StringSize counts both quotes: one input byte
        // gives four Base64 characters plus two quotes, 6 in all.
        QCOMPARE(out.size() - 1, JsonText::base64StringSize(size));
        QCOMPARE(out, "x" + JsonText::value(QString::fromLatin1(data.toBase64())));
    }
}

// The sizes sit on either side of one and two blocks of 3 MiB, plus 0, 1 and 2. The block is a
// multiple of 3 bytes, so a whole block encodes without padding and only the end can pad.
void TestReplyText::recordFileBase64CrossesReadBlocks_data()
{
    QTest::addColumn<qint64>("size");
    const qint64 block = 3 * 1024 * 1024;
    for (qint64 size : {qint64(0), qint64(1), qint64(2), block - 1, block, block + 1, block + 2, 2 * block + 1})
        QTest::addRow("%lld bytes", static_cast<long long>(size)) << size;
}

// Random bytes are written, and the file is opened with a budget of exactly its size. More bytes
// are appended after opening, and then only the Base64 of the bytes first written is expected, at
// the size base64StringSize predicts.
void TestReplyText::recordFileBase64CrossesReadBlocks()
{
    QFETCH(qint64, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.edf"));
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    QRandomGenerator random{quint32(size)};
    for (char& c : data)
        c = char(random.bounded(256));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), size);
    }
    // The budget is passed by pointer and the file's size is taken from it: a budget equal to the
    // size ends at 0.
    qint64 budget = size;
    RecordFiles::OpenFile file;
    const ConfinedFolder folder(dir.path());
    QCOMPARE(RecordFiles::openWithinBudget(folder, "r.edf", &budget, &file), RecordFiles::ReadResult::Read);
    QCOMPARE(budget, 0);
    // Growing after the opening changes nothing: the size at opening is read.
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        f.write("more");
    }
    QByteArray out;
    RecordFiles::appendBase64String(out, file);
    QCOMPARE(out, '"' + data.toBase64() + '"');
    QCOMPARE(out.size(), RecordFiles::base64StringSize(file));
    // Past the budget: left out, the budget untouched.
    qint64 small = size - 1;
    RecordFiles::OpenFile refused;
    if (size > 0)
        QCOMPARE(RecordFiles::openWithinBudget(folder, "r.edf", &small, &refused), RecordFiles::ReadResult::TooLarge);
}

// The raw member "zeta" replaces the Null that small holds, and "data" adds a key that small
// lacks. The expected object is built the same way through the object model. Its key order, the
// escapes in "error", 1e21 and the capitalised key must all come out alike, compact and indented.
// With no raw members, the plain object must match too.
void TestReplyText::objectWithRawMembersReadsAsTheWhole()
{
    const QList<QList<float>> channels{{1.5f, -2.25f}, {3.0f}};
    QJsonObject small{{"command", "filtereddata"}, {"zeta", QJsonValue::Null}, {"error", "a\"b\\c\n\x01é/"},
                      {"result", true}, {"time", "2026.12.15-05.00.00.000"}, {"n", 1e21}, {"Upper", 3}};
    QJsonObject whole = small;
    whole.insert("data", channelDataToJson(channels));
    whole.insert("zeta", QJsonArray{1, 2});
    const QList<JsonText::RawMember> raw{
        {"data", [&channels](QByteArray& out) { JsonText::appendChannelData(out, channels); }, 0},
        {"zeta", [](QByteArray& out) { out.append("[1,2]"); }, 5}};
    QCOMPARE(JsonText::object(small, raw), QJsonDocument(whole).toJson(QJsonDocument::Compact));
    QCOMPARE(JsonText::object(small, raw, true), QJsonDocument(whole).toJson(QJsonDocument::Indented));
    QCOMPARE(JsonText::object(small, {}), QJsonDocument(small).toJson(QJsonDocument::Compact));
}

// Five files named r with different extensions and random contents are written into the data
// folder. Each records request must then give text that the object model writes back unchanged
// after parsing it. The second request limits the extensions to log and edf.
void TestReplyText::recordFilesReplyReadsAsTheObjectModelWroteIt()
{
    FakeApplicationContext context(1, false);
    QVERIFY(context.isValid());
    QRandomGenerator random(3);
    for (const char* extension : {"edf", "kvd", "gamelog", "log", "kvx"}) {
        QFile f(context.dataFolder() + QStringLiteral("r.") + QLatin1String(extension));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray data(int(random.bounded(1, 5000)), Qt::Uninitialized);
        for (char& c : data)
            c = char(random.bounded(256));
        f.write(data);
    }
    KelvoraDataServer server(&context, 0, 0, QString());
    for (const QString& message : {QStringLiteral("records?action=get&path=r"),
                                   QStringLiteral("records?action=get&path=r&extensions=log;edf")}) {
        // The page bridge's text is written straight into bytes; the object
        // model writes the same object back from what it parsed.
        const QByteArray text = server.processManualMessage(message).toUtf8();
        const QJsonObject parsed = QJsonDocument::fromJson(text).object();
        QVERIFY(parsed.value("result").toBool());
        QCOMPARE(text, QJsonDocument(parsed).toJson(QJsonDocument::Compact));
        // And the whole object as processAnyMessage gives it.
        const QJsonObject object = server.processAnyMessage(message, {});
        // processAnyMessage must give the same files member as the text that processManualMessage
        // wrote.
        QCOMPARE(object.value("files"), parsed.value("files"));
    }
}

// With no draft current, insertBuiltLater runs the writer at once and stores the parsed value,
// here an array holding one array. Inside an Immediate scope, even a size hint of 1 << 30 leaves
// the draft without a worker and deferCurrent invalid, while the draft records the one member.
void TestReplyText::memberIsWrittenAtOnceWithoutADispatch()
{
    // Commands called directly (no server, no draft) still answer whole objects.
    QVERIFY(!ReplyDraft::current());
    QJsonObject result;
    insertBuiltLater(result, "data", [](QByteArray& out) { out.append("[[0.01,-3]]"); }, 10);
    QCOMPARE(result.value("data"), QJsonValue(QJsonArray{QJsonArray{0.01, -3}}));
    // An Immediate draft writes at once and never defers an answer.
    ReplyDraft draft(ReplyDraft::Immediate);
    const ReplyDraft::Scope scope(&draft);
    insertBuiltLater(result, "big", [](QByteArray& out) { out.append("1"); }, 1 << 30);
    QVERIFY(!draft.needsWorker());
    QVERIFY(!ReplyDraft::deferCurrent().isValid());
    QCOMPARE(draft.members().size(), 1);
}


void TestReplyText::repeatedAnswersReadAsTheObjectModelWroteThem_data()
{
    // Each step answers `answers[letter]`: a lower-case letter hands out the
    // one shared object, an upper-case one an equal object built anew. `oks`
    // gives each step's result ('t' or 'f'), `sources` its source ('0': none).
    QTest::addColumn<QList<QJsonObject>>("answers");
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QByteArray>("oks");
    QTest::addColumn<QByteArray>("sources");
    QTest::addColumn<QString>("time");
    const QString time = QStringLiteral("2026.12.15-07.30.00.123");
    const QJsonObject version{{"command", "version"}, {"version", "1.2.0"}, {"port", 6336}, {"locale", "en_US"}};
    QJsonObject otherPort = version;
    otherPort.insert("port", 6337);
    QTest::newRow("one object again") << QList<QJsonObject>{version} << QByteArray("aaaa") << QByteArray("tttt")
                                      << QByteArray("1111") << time;
    QTest::newRow("equal objects") << QList<QJsonObject>{version} << QByteArray("AAaA") << QByteArray("tttt")
                                   << QByteArray("1111") << time;
    QTest::newRow("changed and back") << QList<QJsonObject>{version, otherPort} << QByteArray("aabbbaB")
                                      << QByteArray("ttttttt") << QByteArray("1111111") << time;
    QTest::newRow("result changes") << QList<QJsonObject>{version} << QByteArray("aaaaa") << QByteArray("ttfft")
                                    << QByteArray("11111") << time;
    QTest::newRow("two sources interleaved") << QList<QJsonObject>{version, otherPort} << QByteArray("ababab")
                                             << QByteArray("tttttt") << QByteArray("121212") << time;
    QTest::newRow("no source") << QList<QJsonObject>{version} << QByteArray("aaa") << QByteArray("ttt")
                               << QByteArray("000") << time;
    const QJsonObject ownKeys{{"command", "x"}, {"result", "kept?"}, {"time", "own"}, {"zz", 1}};
    QTest::newRow("own result and time") << QList<QJsonObject>{ownKeys} << QByteArray("aaa") << QByteArray("tft")
                                         << QByteArray("111") << time;
    const QJsonObject escaped{{"command", "x"},
                              {"error", "a\"b\\c\n\x01\u00e9/\U0001F600"},
                              {"k\"ey\u00e9", QJsonArray{1.5, 1e21, QJsonValue::Null, QJsonObject{{"time", "n"}}}},
                              {"Upper", -0.0}};
    QTest::newRow("escapes, nesting, numbers") << QList<QJsonObject>{escaped} << QByteArray("aaAa")
                                               << QByteArray("tttt") << QByteArray("1111") << time;
    QTest::newRow("empty") << QList<QJsonObject>{QJsonObject()} << QByteArray("aaa") << QByteArray("fff")
                           << QByteArray("111") << time;
    // The text alone is MaxKeptBytes characters long, so this answer as a whole is longer than
    // that.
    const QJsonObject large{{"command", "x"}, {"text", QString(RepeatedAnswers::MaxKeptBytes, QLatin1Char('y'))}};
    QTest::newRow("too long to keep") << QList<QJsonObject>{large, version} << QByteArray("aaabaa")
                                      << QByteArray("tttttt") << QByteArray("111111") << time;
    QTest::newRow("time with escapes") << QList<QJsonObject>{version} << QByteArray("aaa") << QByteArray("ttt")
                                       << QByteArray("111") << QStringLiteral("2026\"12\u00e9");
}

// At each step, RepeatedAnswers::text must equal the compact text of the answer with result and
// time inserted, whatever it kept from earlier steps. Nothing reused across a shared object, a
// rebuilt equal object, a changed result or another source may show.
void TestReplyText::repeatedAnswersReadAsTheObjectModelWroteThem()
{
    QFETCH(QList<QJsonObject>, answers);
    QFETCH(QByteArray, steps);
    QFETCH(QByteArray, oks);
    QFETCH(QByteArray, sources);
    QFETCH(QString, time);
    RepeatedAnswers repeated;
    // The addresses of two ints serve as distinct source tags; '0' gives a null source.
    const int sourceTags[2] = {1, 2};
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const char step = steps.at(i);
        // The letter minus 'a' picks the answer, so 'b' and 'B' both take answers[1].
        const QJsonObject shared = answers.at(QChar::toLower(step) - 'a');
        // An upper-case step round-trips the object through JSON text, giving an equal object
        // built anew rather than the shared one.
        const QJsonObject answer = QChar::isUpper(step)
                                       ? QJsonDocument::fromJson(QJsonDocument(shared).toJson()).object()
                                       : shared;
        const bool ok = oks.at(i) == 't';
        const void* source = sources.at(i) == '0' ? nullptr : &sourceTags[sources.at(i) - '1'];
        // insert overwrites any result and time that the answer carries itself, as the "own result
        // and time" row needs.
        QJsonObject whole = answer;
        whole.insert("result", ok);
        whole.insert("time", time);
        QCOMPARE(repeated.text(source, answer, ok, time), QJsonDocument(whole).toJson(QJsonDocument::Compact));
    }
}

QTEST_GUILESS_MAIN(TestReplyText)
#include "tst_replytext.moc"
