/*
 * Tests MontageList and MontageChannel: channel defaults, the XML they write and read back,
 * hand-written files with other attribute spellings, truncated or missing files, list editing,
 * save targets, and turning outside names into file paths. Helpers parse written XML with
 * QXmlStreamReader to check the attributes of one Channel element, and write raw bytes into
 * temporary folders. initTestCase turns on QStandardPaths test mode before any other slot runs.
 * The last tests use FilterChain::build to turn a channel into filters, and check which filters it
 * leaves out.
 */
#include "basekelvorasettings.h"
#include "butterworthfilter.h"
#include "firfilter.h"
#include "filterchain.h"
#include "globalconsole.h"
#include "montagelist.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <limits>

namespace {

// Attributes of the n-th "Channel" element of a montage text.
QXmlStreamAttributes channelAttributes(const QString& xml, int n)
{
    // Scans start elements in document order, counts only those named exactly "Channel", and
    // returns the attributes of the n-th one, counting from 0. It returns an empty set if there
    // are fewer such elements, or if the reader stops on an error first.
    QXmlStreamReader r(xml);
    int seen = 0;
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("Channel")) {
            if (seen++ == n)
                return r.attributes();
        }
    }
    return {};
}

QStringList names(const QXmlStreamAttributes& attributes)
{
    // Keeps attribute order, so the comparisons also check the order in which attributes are
    // written.
    QStringList out;
    for (const auto& a : attributes)
        out << a.name().toString() + QLatin1Char('=') + a.value().toString();
    return out;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    // True only if the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

} // namespace

class TestMontage : public QObject
{
    Q_OBJECT
private slots:
    // Test mode points QStandardPaths at test locations, so the tests do not touch the user's real
    // files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void channelDefaults();
    void writtenAttributes();
    void roundTripKeepsEveryField();
    void handWrittenWithAliases();
    void malformedAndMissing();
    void filterOrdersFromFiles_data();
    void filterOrdersFromFiles();
    void readAppendsReloadReplaces();
    void editing();
    void savePaths();
    void namesFromOutside_data();
    void namesFromOutside();
    void filterChain();
    void filterChainLeavesOutUnusable();
};

void TestMontage::channelDefaults()
{
    const MontageChannel d;
    QCOMPARE(d.g1, -1);
    QCOMPARE(d.g2, -1);
    QCOMPARE(d.lpOrder, 4);
    QCOMPARE(d.hpOrder, 4);
    QCOMPARE(d.scale, 1.0);
    QCOMPARE(d.visualScale, 1.0);
    QCOMPARE(d.filterType, 1);
    // From writtenAttributes, the seventh argument is written as scale and the ninth as offset.
    // Fields this constructor does not take, such as bs2, orders, color and filterType, keep their
    // defaults.
    const MontageChannel c(QStringLiteral("O1"), 0, 2, 30, 1, 50, 2, 0.5, 3);
    QCOMPARE(c.name, QStringLiteral("O1"));
    QCOMPARE(c.g2, 2);
    QCOMPARE(c.bs, 50.0);
    QCOMPARE(c.bs2, 0.0);
    QCOMPARE(c.lpOrder, 4);
    QVERIFY(c.color.isEmpty());
    QCOMPARE(c.filterType, 1);
}

// For Fz, G2, offset, scale and FT are left out at their defaults, while LP, HP and BS are written
// even at 0. The frequency attribute appears only once a frequency has been set.
void TestMontage::writtenAttributes()
{
    MontageList list;
    QCOMPARE(list.frequency(), -1.0f);
    MontageChannel fz;
    fz.name = QStringLiteral("Fz");
    list.addChannel(fz);
    MontageChannel ref(QStringLiteral("C3-A1"), 2, 3, 0, 0, 0, 2, 1, 0.5);
    ref.filterType = 0;
    list.addChannel(ref);
    const QString xml = list.saveAsString();
    QVERIFY(xml.startsWith(QLatin1String("<?xml")));
    QVERIFY(!xml.contains(QLatin1String("frequency")));
    QCOMPARE(names(channelAttributes(xml, 0)), (QStringList {"name=Fz", "G1=-1", "LP=0", "HP=0", "BS=0"}));
    QCOMPARE(names(channelAttributes(xml, 1)),
             (QStringList {"name=C3-A1", "G1=2", "G2=3", "LP=0", "HP=0", "BS=0", "offset=0.5", "scale=2", "FT=0"}));
    list.setFrequency(250);
    QVERIFY(list.saveAsString().contains(QLatin1String("frequency=\"250\"")));
}

// A title with XML special characters and a non-ASCII channel name must survive saving and
// reloading. save(path) also records path as the list's path.
void TestMontage::roundTripKeepsEveryField()
{
    QTemporaryDir dir;
    MontageList list;
    list.setTitle(QStringLiteral("Bipolar <&> \"test\""));
    list.setFrequency(0.5f);
    MontageChannel a(QStringLiteral("O1-Fp1"), 0, 1, 35.5, 0.3, 50, 1.5, 0.25, -7);
    a.lpOrder = 2;
    a.hpOrder = 8;
    a.bs2 = 60;
    a.color = QStringLiteral("#7C2");
    a.filterType = 3;
    MontageChannel b(QStringLiteral("Ωμέγα"), 4, -1, 0, 0, 0, 1, 1, 0);
    list.setChannels({a, b});
    const QString path = dir.filePath(QStringLiteral("m.xml"));
    QVERIFY(list.save(path));
    QCOMPARE(list.path(), path);

    MontageList back(path);
    QCOMPARE(back.title(), list.title());
    QCOMPARE(back.frequency(), 0.5f);
    QCOMPARE(back.channels(), list.channels());
}

// The attributes Frequency, NAME, lpf, hpf, bsf and FilterType must be read. A lowercase channel
// element inside a group counts as a channel, and the unknown attribute odd is ignored. read
// returns a new list the caller must delete, and its path stays empty.
void TestMontage::handWrittenWithAliases()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hand.xml"));
    QVERIFY(writeFile(path, "<?xml version=\"1.0\"?>\n<montage Frequency=\"500\" title=\"T\">\n"
                            "  <group><channel NAME=\"O1\" lpf=\"30\" hpf=\"1.5\" bsf=\"50\" FilterType=\"2\" odd=\"x\"/></group>\n"
                            "  <Channel G1=\"1\" LP=\"20\"/>\n"
                            "  <Channel name=\"\" G1=\"2\"/>\n"
                            "  <Channel name=\"P3\" G1=\"abc\" scale=\"x\"/>\n"
                            "</montage>\n"));
    MontageList* list = MontageList::read(path);
    QVERIFY(list);
    QCOMPARE(list->frequency(), 500.0f);
    QCOMPARE(list->title(), QStringLiteral("T"));
    QCOMPARE(list->path(), QString());
    const QList<MontageChannel> ch = list->channels();
    QCOMPARE(ch.size(), 2); // nameless channels add nothing
    QCOMPARE(ch[0].name, QStringLiteral("O1"));
    QCOMPARE(ch[0].lp, 30.0);
    QCOMPARE(ch[0].hp, 1.5);
    QCOMPARE(ch[0].bs, 50.0);
    QCOMPARE(ch[0].filterType, 2);
    // G1 is absent for O1, so it keeps its default of -1.
    QCOMPARE(ch[0].g1, -1);
    QCOMPARE(ch[0].lpOrder, 4);
    QCOMPARE(ch[1].g1, 0); // not a number reads as 0
    QCOMPARE(ch[1].scale, 0.0);
    delete list;
}

// Written orders below MinFilterOrder or above MaxFilterOrder are clamped, including text beyond
// the int range. Text that is not a number keeps the default order 4.
void TestMontage::filterOrdersFromFiles_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("order");
    QTest::newRow("largest int") << "2147483647" << MontageChannel::MaxFilterOrder;
    QTest::newRow("hundred million") << "100000000" << MontageChannel::MaxFilterOrder;
    QTest::newRow("beyond int") << "99999999999999999999" << MontageChannel::MaxFilterOrder;
    QTest::newRow("negative") << "-2147483648" << MontageChannel::MinFilterOrder;
    QTest::newRow("zero") << "0" << MontageChannel::MinFilterOrder;
    QTest::newRow("in range") << "8" << 8;
    QTest::newRow("not a number keeps the default") << "many" << 4;
}

void TestMontage::filterOrdersFromFiles()
{
    QFETCH(QString, written);
    QFETCH(int, order);
    // The orders a montage may carry are those the settings allow.
    const QMetaObject& settings = BaseKelvoraSettings::staticMetaObject;
    for (const char* limit : {"LPFOrderMinimum", "HPFOrderMinimum"})
        QCOMPARE(settings.classInfo(settings.indexOfClassInfo(limit)).value(), QByteArray::number(MontageChannel::MinFilterOrder));
    for (const char* limit : {"LPFOrderMaximum", "HPFOrderMaximum"})
        QCOMPARE(settings.classInfo(settings.indexOfClassInfo(limit)).value(), QByteArray::number(MontageChannel::MaxFilterOrder));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("orders.xml"));
    // %1 appears twice, so LPOrder and HPOrder both get the written text.
    QVERIFY(writeFile(path, QStringLiteral("<Montage><Channel name=\"O1\" G1=\"0\" LP=\"30\" HP=\"1\" LPOrder=\"%1\" HPOrder=\"%1\"/></Montage>")
                                .arg(written).toUtf8()));
    MontageList list(path);
    QCOMPARE(list.channels().size(), 1);
    const MontageChannel ch = list.channels().first();
    QCOMPARE(ch.lpOrder, order);
    QCOMPARE(ch.hpOrder, order);
    // Both designs stay bounded with what was read.
    FIRfilter fir(AbstractFilter::LowPass, FIRfilter::Rectangular, ch.lpOrder, 250.0f, float(ch.lp));
    // Each FIR row is one section, so MaxOrder/2 rows is the most any order may produce.
    QVERIFY(fir.coefficientRows().size() <= FIRfilter::MaxOrder / 2);
    ButterworthFilter butter(AbstractFilter::HighPass, ch.hpOrder, 250.0f, float(ch.hp), float(ch.hp));
    QVERIFY(butter.isValid());
}

// The file stops inside a third element. read fills the list it was given and returns that same
// pointer.
void TestMontage::malformedAndMissing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.xml"));
    QVERIFY(writeFile(path, "<Montage frequency=\"250\"><Channel name=\"A\" G1=\"0\"/><Channel name=\"B\" G1=\"1\"/><Chan"));
    MontageList list;
    QVERIFY(MontageList::read(path, &list) == &list);
    QCOMPARE(list.channels().size(), 2); // what was read before the fault stays
    QCOMPARE(list.frequency(), 250.0f);

    // A missing file makes read return null and leaves the existing channels in place. A list
    // constructed from a missing path stays empty, and reload then fails.
    QVERIFY(!MontageList::read(dir.filePath(QStringLiteral("missing.xml")), &list));
    QCOMPARE(list.channels().size(), 2);
    MontageList missing(dir.filePath(QStringLiteral("missing.xml")));
    QVERIFY(missing.channels().isEmpty());
    QVERIFY(!missing.reload());
}

// Reading into a filled list appends (2 → 4), while reload replaces the channels with the file's
// contents. Passing false to the constructor stores the path without loading, so frequency stays
// -1.
void TestMontage::readAppendsReloadReplaces()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("two.xml"));
    MontageList src;
    src.addChannel(MontageChannel(QStringLiteral("A"), 0, -1, 0, 0, 0, 1, 1, 0));
    src.addChannel(MontageChannel(QStringLiteral("B"), 1, -1, 0, 0, 0, 1, 1, 0));
    QVERIFY(src.saveAs(path));

    MontageList list(path);
    QCOMPARE(list.channels().size(), 2);
    MontageList::read(path, &list);
    QCOMPARE(list.channels().size(), 4);
    QVERIFY(list.reload());
    QCOMPARE(list.channels().size(), 2);
    QCOMPARE(list.channels(), src.channels());

    MontageList noLoad(path, false);
    QVERIFY(noLoad.channels().isEmpty());
    QCOMPARE(noLoad.frequency(), -1.0f);
}

// A move with direction 1 swaps a channel with the next one. Moves off either end or from an index
// out of range change nothing, and removeChannel ignores indices out of range.
void TestMontage::editing()
{
    MontageList list;
    for (const char* n : {"A", "B", "C"})
        list.addChannel(MontageChannel(QString::fromLatin1(n), 0, -1, 0, 0, 0, 1, 1, 0));
    auto order = [&] {
        QString s;
        for (const MontageChannel& c : list.channels())
            s += c.name;
        return s;
    };
    list.moveChannel(0, -1);
    list.moveChannel(2, 1);
    list.moveChannel(7, 1);
    QCOMPARE(order(), QStringLiteral("ABC"));
    list.moveChannel(0, 1);
    QCOMPARE(order(), QStringLiteral("BAC"));
    list.moveChannel(2, 0); // direction 0 moves towards the front
    QCOMPARE(order(), QStringLiteral("BCA"));
    list.removeChannel(3);
    list.removeChannel(-1);
    QCOMPARE(order(), QStringLiteral("BCA"));
    list.removeChannel(1);
    QCOMPARE(order(), QStringLiteral("BA"));
}

// save() writes to the path given at construction. saveAs writes elsewhere but leaves path()
// unchanged.
void TestMontage::savePaths()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.xml"));
    const QString other = dir.filePath(QStringLiteral("other.xml"));
    MontageList list(first, false);
    list.addChannel(MontageChannel(QStringLiteral("A"), 0, -1, 0, 0, 0, 1, 1, 0));
    QVERIFY(list.save());
    QVERIFY(QFile::exists(first));
    QVERIFY(list.saveAs(other));
    QCOMPARE(list.path(), first);
    QVERIFY(QFile::exists(other));

    // Failures are reported and leave the old file as it was.
    const QByteArray before = [&] { QFile f(first); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    QVERIFY(!list.saveAs(dir.filePath(QStringLiteral("no/such/folder/m.xml"))));
    QVERIFY(!list.saveAs(dir.path()));
    QVERIFY(!MontageList().save());
    QFile f(first);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

// A plain name gets ".xml" added, and a name already ending in ".XML" in any case is kept as it
// is. A parent reference, an absolute path or a backslash must be refused with an empty path and
// an error text.
void TestMontage::namesFromOutside_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // file name inside the folder, or empty
    QTest::newRow("plain") << "bipolar" << "bipolar.xml";
    QTest::newRow("with extension") << "ref.XML" << "ref.XML";
    QTest::newRow("parent folder") << "../evil" << "";
    QTest::newRow("absolute") << "/etc/passwd" << "";
    QTest::newRow("backslash") << "a\\b" << "";
}

void TestMontage::namesFromOutside()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QString error;
    const QString path = MontageList::filePathForName(dir.path(), name, &error);
    if (expected.isEmpty()) {
        QVERIFY2(path.isEmpty(), qPrintable(path));
        QVERIFY(!error.isEmpty());
    } else {
        // The expected path is built from canonicalPath, so the result must resolve a folder
        // reached through a symbolic link.
        QCOMPARE(path, QDir(dir.path()).canonicalPath() + QLatin1Char('/') + expected);
    }
}

// For lp 40, hp 1, bs 50 and bs2 60 at 250 Hz, both variants give four filters: high-pass,
// low-pass, then two notches. The caller owns the returned filters and must delete them. A default
// channel gives no filters.
void TestMontage::filterChain()
{
    MontageChannel c(QStringLiteral("O1"), 0, -1, 40, 1, 50, 1, 1, 0);
    c.bs2 = 60;
    for (bool fir : {false, true}) {
        const QList<AbstractFilter*> chain = FilterChain::build(c, 250.0f, fir);
        QCOMPARE(chain.size(), 4);
        const QString pass = fir ? QStringLiteral("FIRFilter") : QStringLiteral("ButterworthFilter");
        QCOMPARE(chain[0]->name(), pass);
        QCOMPARE(chain[1]->name(), pass);
        QCOMPARE(chain[2]->name(), QStringLiteral("NotchFilter"));
        QCOMPARE(chain[3]->name(), QStringLiteral("NotchFilter"));
        if (!fir) {
            QCOMPARE(static_cast<ButterworthFilter*>(chain[0])->mode(), int(AbstractFilter::HighPass));
            QCOMPARE(static_cast<ButterworthFilter*>(chain[1])->mode(), int(AbstractFilter::LowPass));
        }
        qDeleteAll(chain);
    }
    QVERIFY(FilterChain::build(MontageChannel(), 250.0f, false).isEmpty());
}

// At 100 Hz, Nyquist is 50 Hz, so the 60 Hz low-pass, the 50 Hz notch and the NaN high-pass cannot
// be built. Each one left out must be logged with the channel name and its frequency, with NaN
// printed as "nan".
void TestMontage::filterChainLeavesOutUnusable()
{
    MontageChannel c(QStringLiteral("Cz"), 0, -1, 60, std::numeric_limits<double>::quiet_NaN(), 50, 1, 1, 0);
    c.bs2 = 30;
    const QList<AbstractFilter*> chain = FilterChain::build(c, 100.0f, false);
    QCOMPARE(chain.size(), 1); // only the second notch at 30 Hz fits below 50 Hz
    QCOMPARE(chain[0]->name(), QStringLiteral("NotchFilter"));
    qDeleteAll(chain);
    const QString log = GlobalConsole::currentText();
    QVERIFY2(log.contains(QLatin1String("Filter left out on channel Cz: low-pass at 60 Hz")), qPrintable(log));
    QVERIFY(log.contains(QLatin1String("notch at 50 Hz")));
    QVERIFY(log.contains(QLatin1String("high-pass at nan Hz")));
}

// QTEST_GUILESS_MAIN builds a main without a GUI application. The .moc include is needed for the
// Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(TestMontage)
#include "tst_montage.moc"
