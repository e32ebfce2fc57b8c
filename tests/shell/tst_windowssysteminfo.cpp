/*
 * Tests how WindowsSystemInfo rates a machine. The areas covered are CPU and GPU name
 * normalisation, parsing tab-separated benchmark tables, the multi-pass mark lookup, and the
 * statuses the constructor publishes to GlobalConsole from a SystemProbe. FakeProbe stands in for
 * the hardware, and initTestCase writes two small benchmark tables into a temporary folder that
 * every test shares. init clears GlobalConsole before each test, so status checks see only what
 * that test's WindowsSystemInfo set. The last tests cover PciIdNames parsing of a pci.ids list and
 * LinuxSystemProbe, which reads DRM cards under a sysfs-like root and model names from a cpuinfo
 * file.
 */
#include "globalconsole.h"
#include "linuxsystemprobe.h"
#include "pciidnames.h"
#include "windowssysteminfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A machine described by the test.
class FakeProbe : public SystemProbe
{
public:
    // Empty unless a test sets it; noBrandAndNoAdapterList relies on that empty default.
    QString brand;
    // Defaults to an empty list rather than nullopt; nullopt is the separate "no adapter list at
    // all" case tested in noBrandAndNoAdapterList.
    std::optional<QList<GraphicsAdapter>> adapters = QList<GraphicsAdapter>{};

    QString cpuBrand() override { return brand; }
    std::optional<QList<GraphicsAdapter>> graphicsAdapters() override { return adapters; }
};

// quint64 makes later products 64-bit: 8191 * MiB is 8,588,886,016, which does not fit in 32 bits.
constexpr quint64 MiB = 1024 * 1024;

// Creates missing parent folders first; returns true only when the file opens and every byte is
// written.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

} // namespace

class TestWindowsSystemInfo : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Paths are set once in initTestCase and read by every later test.
    QString m_cpuTable;
    QString m_gpuTable;

private slots:
    void initTestCase()
    {
        m_cpuTable = m_dir.filePath("cpu.txt");
        m_gpuTable = m_dir.filePath("gpu.txt");
        // Rows are name, tab, mark, CRLF. "AMD Ryzen 7 5800X" and "AMD Ryzen 7 5800" are
        // deliberately overlapping names, so the findMark rows can tell the equal,
        // key-contains-name and name-contains-key passes apart.
        QVERIFY(writeFile(m_cpuTable, "AMD Ryzen 7 5800X\t200\r\nAMD Ryzen 7 5800\t100\r\n"
                                      "Intel Core i7-8700 @ 3.20GHz\t13083\r\n"));
        // Two TITAN keys both contain "TITAN X", and two 1050 keys share mark 5000;
        // equalMarksKeepTheFirstAdapter and the TITAN row of findMark depend on these pairs.
        QVERIFY(writeFile(m_gpuTable, "NVIDIA TITAN X\t13659\r\nGeForce GTX TITAN X\t13100\r\n"
                                      "GeForce GTX 1060\t9859\r\nGeForce GTX 1050\t5000\r\n"
                                      "GeForce GTX 1050 Ti\t5000\r\n"));
    }

    void init()
    {
        // ratesTheMachine compares the complete status list, so statuses left by an earlier test
        // would break it.
        GlobalConsole::Instance()->freeData();
    }

    void normalizeCpuName_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("name");
        // Expected rules: "(R)", "(TM)", the word "CPU" and the " @ clock" tail are dropped, while
        // AMD text stays unchanged.
        QTest::newRow("Intel brand text") << "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz" << "Intel Core i7-8700";
        QTest::newRow("AMD keeps its words") << "AMD Ryzen 7 5800X 8-Core Processor"
                                             << "AMD Ryzen 7 5800X 8-Core Processor";
        QTest::newRow("padding") << "      Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz"
                                 << "Intel Xeon E5-2680 v4";
        // The marks are only stripped in this exact capitalisation; lower-case "(r)", "(tm)" and
        // "cpu" survive.
        QTest::newRow("case matters") << "Intel(r) Pentium(tm) cpu" << "Intel(r) Pentium(tm) cpu";
        QTest::newRow("empty") << "" << "";
    }

    void normalizeCpuName()
    {
        QFETCH(QString, brand);
        QFETCH(QString, name);
        QCOMPARE(WindowsSystemInfo::normalizeCpuName(brand), name);
    }

    void normalizeGpuName_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("name");
        // GPU rules: "(R)"/"(TM)" and the word "Graphics" go, and a leading "NVIDIA " is dropped,
        // so "NVIDIA TITAN X" becomes "TITAN X".
        QTest::newRow("Intel") << "Intel(R) UHD Graphics 620" << "Intel UHD 620";
        QTest::newRow("NVIDIA") << "NVIDIA GeForce RTX 3060" << "GeForce RTX 3060";
        QTest::newRow("TITAN") << "NVIDIA TITAN X" << "TITAN X";
        QTest::newRow("AMD") << "AMD Radeon(TM) Graphics" << "AMD Radeon";
        QTest::newRow("no mark words") << "Microsoft Basic Render Driver" << "Microsoft Basic Render Driver";
    }

    void normalizeGpuName()
    {
        QFETCH(QString, description);
        QFETCH(QString, name);
        QCOMPARE(WindowsSystemInfo::normalizeGpuName(description), name);
    }

    void findMark_data()
    {
        QTest::addColumn<bool>("cpu");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mark");
        // Matching ignores case, so "intel core i7-8700" finds "Intel Core i7-8700 @ 3.20GHz"'s
        // row only after that key is normalised the same way as CPU names.
        QTest::newRow("equal, first pass") << true << "intel core i7-8700" << 13083;
        // "AMD Ryzen 7 5800" is contained in the 5800X key too, but an equal key found in the
        // first pass wins, giving 100 and not 200.
        QTest::newRow("equal beats containing") << true << "AMD RYZEN 7 5800" << 100;
        QTest::newRow("key contains name, second pass") << true << "Ryzen 7 5800X" << 200;
        // The name contains both AMD keys; the expected 100 belongs to the row written second in
        // the file, so "table order" means the loaded table's order, not the file's.
        QTest::newRow("name contains key: first key in table order")
            << true << "AMD Ryzen 7 5800X 8-Core Processor" << 100;
        // No key equals or contains "GeForce GTX 1060 6GB", but the name contains "GeForce GTX
        // 1060", so the third pass yields 9859.
        QTest::newRow("6GB variant, third pass") << false << "GeForce GTX 1060 6GB" << 9859;
        // Both "GeForce GTX TITAN X" (13100) and "NVIDIA TITAN X" (13659) contain the name; the
        // expected 13100 is again the table's first, not the file's first.
        QTest::newRow("TITAN X takes the first containing key") << false << "TITAN X" << 13100;
        QTest::newRow("1050 equals its key") << false << "geforce gtx 1050" << 5000;
        QTest::newRow("unknown") << false << "Microsoft Basic Render Driver" << -1;
        // An empty string is contained in every key, yet the expected result is -1 rather than the
        // first key's mark.
        QTest::newRow("empty name matches nothing") << true << "" << -1;
        QTest::newRow("empty adapter name") << false << "" << -1;
    }

    void findMark()
    {
        QFETCH(bool, cpu);
        QFETCH(QString, name);
        QFETCH(int, mark);
        // Loads a fresh table for each data row from the shared files.
        const auto table = WindowsSystemInfo::loadBenchmarks(cpu ? m_cpuTable : m_gpuTable);
        QCOMPARE(WindowsSystemInfo::findMark(name, table), mark);
    }

    void loadBenchmarks()
    {
        const QString path = m_dir.filePath("odd.txt");
        // Expected parse: "No tab 5" (no tab) and "Two\tTabs\t3" (two tabs) are dropped. A
        // non-numeric mark gives 0. Only CRLF splits lines, so "LF\t1\nonly\t9" is one line with
        // two tabs and is dropped. The final line without CRLF is still read, and key "X" ends
        // with mark 2.
        QVERIFY(writeFile(path, "No tab 5\r\nTwo\tTabs\t3\r\nWord\tabc\r\nX @ 1GHz\t1\r\nX\t2\r\nLF\t1\nonly\t9\r\n"
                                "Last\t7"));
        const WindowsSystemInfo::BenchmarkTable table = WindowsSystemInfo::loadBenchmarks(path);
        const WindowsSystemInfo::BenchmarkTable expected{{"Word", 0}, {"X", 2}, {"Last", 7}};
        QCOMPARE(table, expected);
        // A missing file gives an empty table rather than an error.
        QVERIFY(WindowsSystemInfo::loadBenchmarks(m_dir.filePath("missing.txt")).isEmpty());
        // A row without a name is never a match.
        QVERIFY(writeFile(path, "\t5\r\n"));
        // "\t5" yields an empty key, which contains every name's empty prefix, yet findMark must
        // still return -1.
        QCOMPARE(WindowsSystemInfo::findMark("anything", WindowsSystemInfo::loadBenchmarks(path)), -1);
    }

    void shippedTablesHoldOnlyTheKnownRows()
    {
        // The shipped tables must hold exactly these rows and no others.
        const WindowsSystemInfo::BenchmarkTable cpu{{"Intel Core i7-8700", 13083}};
        const WindowsSystemInfo::BenchmarkTable gpu{{"GeForce GTX 1060", 9859},  {"GeForce GTX TITAN X", 13100},
                                                    {"GeForce RTX 3060", 16625}, {"Intel UHD 620", 1044},
                                                    {"NVIDIA TITAN X", 13659}};
        QCOMPARE(WindowsSystemInfo::loadBenchmarks(WindowsSystemInfo::CpuTablePath), cpu);
        QCOMPARE(WindowsSystemInfo::loadBenchmarks(WindowsSystemInfo::GpuTablePath), gpu);
        for (const char* path : {WindowsSystemInfo::CpuTablePath, WindowsSystemInfo::GpuTablePath}) {
            QFile f(QString::fromLatin1(path));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray text = f.readAll();
            // The final row must end in CRLF, and equal counts of "\r\n" and '\n' mean no line
            // ends in a bare LF.
            QVERIFY(text.endsWith("\r\n"));
            QCOMPARE(text.count("\r\n"), text.count('\n'));
        }
    }

    void ratesTheMachine()
    {
        FakeProbe probe;
        // Trailing NUL characters are appended to the brand; the CPU must still normalise to
        // "Intel Core i7-8700" and be found.
        probe.brand = QStringLiteral("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz") + QString(QChar(0)).repeated(8);
        // Fields are description, dedicated bytes, shared bytes. 8191 * MiB + 5 is reported as
        // "8191Mb", so bytes are cut down to whole MiB.
        probe.adapters = QList<GraphicsAdapter>{{"Microsoft Basic Render Driver", 0, 512 * MiB},
                                                {"NVIDIA GeForce GTX 1060 6GB", 6144 * MiB, 8191 * MiB + 5}};
        WindowsSystemInfo info(probe, m_cpuTable, m_gpuTable);
        QCOMPARE(info.cpuMark, 13083);
        QCOMPARE(info.cpuName, QStringLiteral("Intel Core i7-8700"));
        // The mark comes from the normalised "GeForce GTX 1060 6GB" via the third pass, while
        // gpuName keeps the probe's original description.
        QCOMPARE(info.gpuMark, 9859);
        QCOMPARE(info.gpuName, QStringLiteral("NVIDIA GeForce GTX 1060 6GB"));
        // The first adapter is published as "GPU" and the second as "GPU2", each with Shared and
        // Dedicated sizes, even though only the second has a mark.
        const QMap<QString, QString> statuses{{"CPU", "Intel Core i7-8700"},
                                              {"CPUMark", "13083"},
                                              {"GPU", "Microsoft Basic Render Driver"},
                                              {"GPU Shared", "512Mb"},
                                              {"GPU Dedicated", "0Mb"},
                                              {"GPU2", "NVIDIA GeForce GTX 1060 6GB"},
                                              {"GPU2 Shared", "8191Mb"},
                                              {"GPU2 Dedicated", "6144Mb"},
                                              {"GPUMark", "9859"}};
        // Sorted because QMap::keys() is sorted, so only the set of names is compared, not their
        // order.
        QStringList names = GlobalConsole::getStatusNames();
        names.sort();
        QCOMPARE(names, statuses.keys());
        for (auto it = statuses.constBegin(); it != statuses.constEnd(); ++it)
            QCOMPARE(GlobalConsole::getStatus(it.key()), it.value());
    }

    void equalMarksKeepTheFirstAdapter()
    {
        FakeProbe probe;
        // Both adapters rate 5000; an equal mark must not replace the adapter already chosen.
        probe.adapters = QList<GraphicsAdapter>{{"NVIDIA GeForce GTX 1050", 0, 0}, {"GeForce GTX 1050 Ti", 0, 0}};
        WindowsSystemInfo info(probe, m_cpuTable, m_gpuTable);
        QCOMPARE(info.gpuMark, 5000);
        QCOMPARE(info.gpuName, QStringLiteral("NVIDIA GeForce GTX 1050"));
    }

    void unratedMachine()
    {
        FakeProbe probe;
        probe.brand = QStringLiteral("Unknown Processor");
        probe.adapters = QList<GraphicsAdapter>{{"Microsoft Basic Render Driver", 0, 0}};
        WindowsSystemInfo info(probe, m_cpuTable, m_gpuTable);
        // An unrated CPU leaves cpuName empty, while the "CPU" status still shows the raw brand.
        QCOMPARE(info.cpuMark, -1);
        QVERIFY(info.cpuName.isEmpty());
        QCOMPARE(info.gpuMark, -1);
        // With no rated adapter, gpuName still falls back to the first adapter's description.
        QCOMPARE(info.gpuName, QStringLiteral("Microsoft Basic Render Driver"));
        QCOMPARE(GlobalConsole::getStatus("CPU"), QStringLiteral("Unknown Processor"));
        // Mark statuses are only published when a mark was found.
        QVERIFY(!GlobalConsole::getStatusNames().contains("CPUMark"));
        QVERIFY(!GlobalConsole::getStatusNames().contains("GPUMark"));
    }

    void noBrandAndNoAdapterList()
    {
        FakeProbe probe; // empty brand: it must not take the first key's mark
        probe.adapters = std::nullopt;
        WindowsSystemInfo info(probe, m_cpuTable, m_gpuTable);
        QCOMPARE(info.cpuMark, -1);
        QCOMPARE(info.gpuMark, -1);
        QVERIFY(info.gpuName.isEmpty());
        // With nullopt adapters no GPU statuses appear; an empty brand still publishes "CPU".
        QCOMPARE(GlobalConsole::getStatusNames(), QStringList{"CPU"});
    }

    void pciIdNames()
    {
        const QString path = m_dir.filePath("pci.ids");
        // The list covers vendor lines, tab-indented device lines, a double-tab subsystem line and
        // a "C" class section. Expected descriptions take the vendor's first word plus the
        // bracketed device name if any, else the whole device name.
        QVERIFY(writeFile(path, "# comment\n"
                                "10de  NVIDIA Corporation\n"
                                "\t1c03  GP106 [GeForce GTX 1060 6GB]\n"
                                "\t\t1043 85b6  DUAL-GTX1060-O6G [GeForce GTX 1060 6GB Dual]\n"
                                "8086  Intel Corporation\n"
                                "\t5917  UHD Graphics 620\n"
                                "1af4  Red Hat, Inc.\n"
                                "\t1050  Virtio 1.0 GPU\n"
                                "C 03  Display controller\n"
                                "\t00  VGA compatible controller\n"));
        PciIdNames names;
        QVERIFY(names.load(path));
        QCOMPARE(names.adapterDescription(0x10de, 0x1c03), QStringLiteral("NVIDIA GeForce GTX 1060 6GB"));
        QCOMPARE(names.adapterDescription(0x8086, 0x5917), QStringLiteral("Intel UHD Graphics 620"));
        QCOMPARE(names.adapterDescription(0x1af4, 0x1050), QStringLiteral("Red Virtio 1.0 GPU"));
        // An unknown device falls back to "PCI vendor:device" in four-digit lower-case hex.
        QCOMPARE(names.adapterDescription(0x10de, 0x0000), QStringLiteral("PCI 10de:0000"));
        // Class 03 in the "C" section must not be read as vendor 0x0003.
        QCOMPARE(names.deviceName(0x0003, 0x0000), QString()); // the class list is not a vendor
        QVERIFY(!PciIdNames().load(m_dir.filePath("none")));
    }

    void debiansPciIdList()
    {
        PciIdNames names;
        // Without a path, load uses the system list and the test is skipped when that list is
        // absent.
        if (!names.load())
            QSKIP("the pci.ids package is not installed");
        QCOMPARE(names.adapterDescription(0x10de, 0x1c03), QStringLiteral("NVIDIA GeForce GTX 1060 6GB"));
        const QString intel = names.adapterDescription(0x8086, 0x5917);
        const auto gpu = WindowsSystemInfo::loadBenchmarks(WindowsSystemInfo::GpuTablePath);
        // A real pci.ids description must normalise to the shipped key "Intel UHD 620" to get its
        // 1044 mark.
        QCOMPARE(WindowsSystemInfo::findMark(WindowsSystemInfo::normalizeGpuName(intel), gpu), 1044);
    }

    void linuxProbeReadsDrmCards()
    {
        QTemporaryDir sys;
        const QString drm = sys.filePath("class/drm/");
        // Cards are card0, card1, card2 and card10; the expected output order is numeric, where
        // plain string order would put card10 before card2.
        QVERIFY(writeFile(drm + "card0/device/vendor", "0x10de\n"));
        QVERIFY(writeFile(drm + "card0/device/device", "0x1c03\n"));
        QVERIFY(writeFile(drm + "card10/device/vendor", "0x8086\n"));
        QVERIFY(writeFile(drm + "card10/device/device", "0x5917\n"));
        QVERIFY(writeFile(drm + "card1/device/vendor", "0x1002\n"));
        QVERIFY(writeFile(drm + "card1/device/device", "0x73bf\n"));
        // For card1, mem_info_vram_total becomes dedicated memory and mem_info_gtt_total becomes
        // shared memory.
        QVERIFY(writeFile(drm + "card1/device/mem_info_vram_total", "17163091968\n"));
        QVERIFY(writeFile(drm + "card1/device/mem_info_gtt_total", "8589934592\n"));
        // A connector folder and a render node sit beside the cards, but neither counts as an
        // adapter: four are expected, not six.
        QVERIFY(writeFile(drm + "card0-HDMI-A-1/status", "connected\n"));
        QVERIFY(writeFile(drm + "renderD128/dev", "226:128\n"));
        QVERIFY(writeFile(drm + "card2/uevent", "no device\n"));
        const QString ids = sys.filePath("pci.ids");
        // "[AMD/ATI]" vendor text becomes "AMD" in the expected description.
        QVERIFY(writeFile(ids, "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                               "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                               "10de  NVIDIA Corporation\n\t1c03  GP106 [GeForce GTX 1060 6GB]\n"));
        LinuxSystemProbe probe(sys.path(), sys.filePath("cpuinfo"), ids, false);
        const auto adapters = probe.graphicsAdapters();
        QVERIFY(adapters.has_value());
        QCOMPARE(adapters->size(), 4);
        QCOMPARE(adapters->at(0).description, QStringLiteral("NVIDIA GeForce GTX 1060 6GB"));
        QCOMPARE(adapters->at(1).description, QStringLiteral("AMD Radeon RX 6800/6800 XT / 6900 XT"));
        QCOMPARE(adapters->at(1).dedicatedMemory, Q_UINT64_C(17163091968));
        QCOMPARE(adapters->at(1).sharedMemory, Q_UINT64_C(8589934592));
        QCOMPARE(adapters->at(2).description, QStringLiteral("card2")); // no PCI ids, no driver
        QCOMPARE(adapters->at(3).description, QStringLiteral("PCI 8086:5917")); // not in this list

        // A root with no DRM folder yields nullopt, not an empty list.
        QVERIFY(!LinuxSystemProbe(sys.filePath("nothing")).graphicsAdapters().has_value());
    }

    void linuxProbeFallsBackToCpuinfo()
    {
        QTemporaryDir dir;
        // Two processors are listed; only the first "model name" line is expected.
        QVERIFY(writeFile(dir.filePath("cpuinfo"), "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                                   "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"
                                                   "processor\t: 1\nmodel name\t: other\n"));
        LinuxSystemProbe probe(dir.path(), dir.filePath("cpuinfo"), QString(), false);
        QCOMPARE(probe.cpuBrand(), QStringLiteral("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"));
        // Without a "model name" line the result is empty.
        QCOMPARE(LinuxSystemProbe::modelNameFromCpuinfo("cpu model\t: MIPS 24Kc\n"), QString());
        // A missing cpuinfo file gives an empty brand.
        QVERIFY(LinuxSystemProbe(dir.path(), dir.filePath("none"), QString(), false).cpuBrand().isEmpty());
    }

    void thisMachinesProcessorHasAName()
    {
        // CPUID where the processor has it, else /proc/cpuinfo.
        QVERIFY(!WindowsSystemInfo::normalizeCpuName(
                     LinuxSystemProbe().cpuBrand().remove(QChar(0)))
                     .isEmpty());
#if defined(Q_PROCESSOR_X86)
        // The CPUID brand string is three 16-byte registers sets, 48 characters, including any NUL
        // padding.
        QCOMPARE(SystemProbe::cpuidBrand().size(), 48);
#endif
    }
};

QTEST_MAIN(TestWindowsSystemInfo)
#include "tst_windowssysteminfo.moc"
