/*
 * Feeds hand-built packets to KelvoraDataGrabber and checks the samples, block shapes and loss
 * counts it returns. The helpers in the anonymous namespace write 24-bit big-endian values into
 * fixed-size packets. They predict each expected float with the same scale() the decoder exposes.
 * The slots then push those packets through addData() one call at a time. The default layout
 * collects four packets into a block of three frames, while Frame6x3 turns each packet after the
 * first into a block of one sample per channel. Only lostPacketsAreLogged reads shared state, the
 * GlobalConsole text, which it clears first.
 */
#include "globalconsole.h"
#include "kelvoradatagrabber.h"

#include <QTest>

namespace {

using Block = QList<QList<float>>;

// Writes the low 24 bits of raw, most significant byte first, so a negative value keeps its
// two's-complement pattern: -1 becomes FF FF FF and 1 becomes 00 00 01, as in the golden rows
// below.
void put24(char* out, qint32 raw)
{
    const quint32 v = quint32(raw) & 0xFFFFFFu;
    out[0] = char(v >> 16);
    out[1] = char(v >> 8);
    out[2] = char(v);
}

// One 20-byte packet: counter, an unused byte, six 24-bit values.
QByteArray packet(int counter, const QList<qint32>& values)
{
    // Zero-filled at KelvoraDataGrabber::PacketSize, so byte 1 and any value slot not given stay
    // zero; packet(c, {}) is a packet of six zero values.
    QByteArray p(KelvoraDataGrabber::PacketSize, '\0');
    p[0] = char(counter);
    // Value i sits at byte 2 + 3i, so six values fill bytes 2 to 19; values past the sixth are
    // ignored.
    for (int i = 0; i < 6 && i < values.size(); ++i)
        put24(p.data() + 2 + 3 * i, values[i]);
    return p;
}

// Raw value of frame f, value k in the test groups: distinct and signed.
qint32 rawValue(int f, int k)
{
    // f * 8 + k + 1 runs from 1 to 24 over three frames of eight values, and odd k flips the sign
    // with a different factor, so no two values in a group are equal: f=1, k=2 gives 11 * 1003 =
    // 11033, and f=1, k=3 gives 12 * -1001 = -12012. The largest magnitude, 24 * 1001 = 24024,
    // stays far inside 24 bits.
    return (f * 8 + k + 1) * ((k % 2) ? -1001 : 1003);
}

float uv(qint32 raw)
{
    // Multiplying by 256 moves the 24-bit value into the top three bytes of a 32-bit word before
    // scale() is applied, and the product is narrowed to float only at the end; the slots compare
    // against these floats with exact equality.
    return float(double(raw * 256) * KelvoraDataGrabber::scale());
}

// The four packets of one default-layout group starting at `firstCounter`.
QList<QByteArray> group(int firstCounter)
{
    // Three frames of eight values make 24 values, which the loop below cuts into four packets of
    // six, so packet 1 holds frame 0 values 6 and 7 followed by frame 1 values 0 to 3.
    QList<qint32> all;
    for (int f = 0; f < 3; ++f)
        for (int k = 0; k < 8; ++k)
            all << rawValue(f, k);
    QList<QByteArray> packets;
    for (int p = 0; p < 4; ++p)
        packets << packet((firstCounter + p) & 0xFF, all.mid(p * 6, 6));
    return packets;
}

QList<QByteArray> group(int firstCounter, const QList<int>& counters)
{
    QList<QByteArray> packets = group(firstCounter);
    for (int i = 0; i < 4; ++i)
        packets[i][0] = char(counters[i]);
    return packets;
}

} // namespace

// Each private slot is one QTest case; a slot named X_data supplies the rows that X runs once per
// row.
class TestKelvoraDataGrabber : public QObject
{
    Q_OBJECT

private slots:
    void goldenValues_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<float>("expected");
        // 0x7FFFFF is 8388607 steps of 0.0476837158203125, that is 399999.952..., and the nearest
        // float is 399999.9375; 0x800000 reads as -8388608 steps, exactly -400000.
        QTest::newRow("largest 0x7FFFFF") << QByteArray("\x7F\xFF\xFF", 3) << 399999.9375f;
        QTest::newRow("smallest 0x800000") << QByteArray("\x80\x00\x00", 3) << -400000.0f;
        QTest::newRow("one step 0x000001") << QByteArray("\x00\x00\x01", 3) << 0.0476837158203125f;
        QTest::newRow("zero") << QByteArray("\x00\x00\x00", 3) << 0.0f;
        QTest::newRow("minus one step 0xFFFFFF") << QByteArray("\xFF\xFF\xFF", 3) << -0.0476837158203125f;
    }
    void goldenValues()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(float, expected);
        const float got = KelvoraDataGrabber::decodeValue(bytes.constData());
        // Exact equality, with 12 significant digits printed on failure, so a difference in the
        // last float bit fails the row.
        QVERIFY2(got == expected, qPrintable(QStringLiteral("got %1, want %2").arg(got, 0, 'g', 12).arg(expected, 0, 'g', 12)));
    }

    void scaleIsBitExact()
    {
        // Compares the double's bit pattern rather than its value, so a scale that differs only in
        // its last bit still fails; memcpy reads the bits without breaking aliasing rules.
        const double s = KelvoraDataGrabber::scale();
        quint64 bits;
        std::memcpy(&bits, &s, sizeof bits);
        QCOMPARE(bits, quint64(0x3F2869FFFFFFFFFFull));
    }

    void defaultLayoutChannelMapping_data()
    {
        QTest::addColumn<int>("channels");
        // For each channel, the value indexes of one frame in append order.
        QTest::addColumn<QList<QList<int>>>("mapping");
        // One frame's eight values per channel: with 1 channel all eight go to it in order, with 2
        // the even and odd values alternate, and with 4 only values 0, 3, 4 and 7 are kept.
        QTest::newRow("1 channel") << 1 << QList<QList<int>>{{0, 1, 2, 3, 4, 5, 6, 7}};
        QTest::newRow("2 channels") << 2 << QList<QList<int>>{{0, 2, 4, 6}, {1, 3, 5, 7}};
        QTest::newRow("4 channels") << 4 << QList<QList<int>>{{0}, {3}, {4}, {7}};
        QTest::newRow("6 channels") << 6 << QList<QList<int>>{{0}, {2}, {3}, {4}, {5}, {7}};
        QTest::newRow("8 channels") << 8 << QList<QList<int>>{{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}};
        // An unsupported count still yields a block with one list per channel, each of them empty.
        QTest::newRow("3 channels: empty lists") << 3 << QList<QList<int>>{{}, {}, {}};
    }
    void defaultLayoutChannelMapping()
    {
        QFETCH(int, channels);
        QFETCH(QList<QList<int>>, mapping);
        KelvoraDataGrabber grabber(channels, KelvoraDataGrabber::FrameDefault);
        const QList<QByteArray> packets = group(0);
        // The first three packets of a group only queue; the fourth completes it and returns the
        // block.
        for (int i = 0; i < 3; ++i)
            QVERIFY(grabber.addData(packets[i], nullptr).isEmpty());
        const Block block = grabber.addData(packets[3], nullptr);
        QCOMPARE(block.size(), channels);
        for (int c = 0; c < channels; ++c) {
            QList<float> expected;
            // Expected samples run frame by frame, each frame adding its mapped values in order,
            // so with 2 channels channel 0 expects rawValue(0,0), (0,2), (0,4), (0,6), then (1,0)
            // and so on.
            for (int f = 0; f < 3; ++f)
                for (int k : mapping[c])
                    expected << uv(rawValue(f, k));
            QCOMPARE(block[c], expected);
        }
        QCOMPARE(grabber.lostPackets(), 0);
    }

    void counterWrapFormsGroups()
    {
        KelvoraDataGrabber grabber(8, KelvoraDataGrabber::FrameDefault);
        int blocks = 0;
        // Groups at 248, 252, 0 and 4 give the unbroken counters 248 to 255 and then 0 to 7, so
        // the wrap from 255 to 0 must not count as a gap.
        for (int first : {248, 252, 0, 4}) {
            for (const QByteArray& p : group(first)) {
                const Block b = grabber.addData(p, nullptr);
                if (!b.isEmpty()) {
                    ++blocks;
                    QCOMPARE(b[0].size(), 3);
                }
            }
        }
        QCOMPARE(blocks, 4);
        QCOMPARE(grabber.lostPackets(), 0);
    }

    void defaultLayoutLostPackets_data()
    {
        QTest::addColumn<QList<int>>("counters");
        // 1 = a block at that call, 0 = empty.
        QTest::addColumn<QList<int>>("blockAt");
        QTest::addColumn<int>("lost");
        // In every row, lost equals the packets received before the one with counter 4, none of
        // which reach a block: in 0 1 3 4 5 6 7 the 2 is missing, so 0, 1 and 3 count 3 and 4 to 7
        // form the block at the seventh call; in 254 255 1 2 3 the five packets before 4 count 5.
        QTest::newRow("gap 0 1 3 4 5 6 7") << QList<int>{0, 1, 3, 4, 5, 6, 7}
                                           << QList<int>{0, 0, 0, 0, 0, 0, 1} << 3;
        QTest::newRow("start mid-group 2 3 4 5 6 7") << QList<int>{2, 3, 4, 5, 6, 7}
                                                    << QList<int>{0, 0, 0, 0, 0, 1} << 2;
        QTest::newRow("wrap gap 254 255 1 2 3 4 5 6 7") << QList<int>{254, 255, 1, 2, 3, 4, 5, 6, 7}
                                                       << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 1} << 5;
        // The repeated 1 breaks the run as a gap does: 0, 1, 1, 2 and 3 are dropped, counting 5.
        QTest::newRow("repeated packet 0 1 1 2 3 4 5 6 7")
                << QList<int>{0, 1, 1, 2, 3, 4, 5, 6, 7} << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 1} << 5;
    }
    void defaultLayoutLostPackets()
    {
        QFETCH(QList<int>, counters);
        QFETCH(QList<int>, blockAt);
        QFETCH(int, lost);
        KelvoraDataGrabber grabber(8, KelvoraDataGrabber::FrameDefault);
        grabber.setName(QStringLiteral("KV-test"));
        for (int i = 0; i < counters.size(); ++i) {
            int lostFlag = 0;
            const Block b = grabber.addData(packet(counters[i], {1, 2, 3, 4, 5, 6}), &lostFlag);
            QVERIFY2(b.isEmpty() != bool(blockAt[i]), qPrintable(QStringLiteral("call %1").arg(i + 1)));
            QCOMPARE(lostFlag, 0); // the default layout never touches the flag
            if (!b.isEmpty()) {
                QCOMPARE(b.size(), 8);
                QCOMPARE(b[0].size(), 3); // no zero-filling for what was lost
            }
        }
        QCOMPARE(grabber.lostPackets(), lost);
    }

    void malformedSizesChangeNothing_data()
    {
        QTest::addColumn<int>("size");
        // One byte short, one byte long, and empty.
        QTest::newRow("19 bytes") << 19;
        QTest::newRow("21 bytes") << 21;
        QTest::newRow("empty") << 0;
    }
    void malformedSizesChangeNothing()
    {
        QFETCH(int, size);
        for (auto format : {KelvoraDataGrabber::FrameDefault, KelvoraDataGrabber::Frame6x3}) {
            KelvoraDataGrabber grabber(6, format);
            const QList<QByteArray> packets = group(0);
            // Both layouts take packet 0 without output; in Frame6x3 that first packet only sets
            // the counter, so packet 1 already yields a block, which the next check expects only
            // for that layout.
            QVERIFY(grabber.addData(packets[0], nullptr).isEmpty());
            QVERIFY(grabber.addData(packets[1], nullptr).isEmpty() == (format == KelvoraDataGrabber::FrameDefault));
            QByteArray bad = packets[2];
            bad.resize(size, '\0');
            int lostFlag = 0;
            // A bad size returns an empty block and leaves the flag at 0 in both layouts.
            QVERIFY(grabber.addData(bad, &lostFlag).isEmpty());
            QCOMPARE(lostFlag, 0);
            // Neither the queue nor the counter saw the bad packet.
            grabber.addData(packets[2], nullptr);
            // For Frame6x3 the counters taken are 0, 1, 2, 3, so lostPackets stays 0 only because
            // the bad packet's counter was not taken.
            const Block b = grabber.addData(packets[3], &lostFlag);
            QVERIFY(!b.isEmpty());
            QCOMPARE(lostFlag, 0);
            QCOMPARE(grabber.lostPackets(), 0);
        }
    }

    void frame6x3FirstPacketOnlyTakesCounter()
    {
        KelvoraDataGrabber grabber(6, KelvoraDataGrabber::Frame6x3);
        // The first packet's values are dropped, so the block from the second holds only its six
        // values, one sample each: channel c gets raw value c + 1.
        QVERIFY(grabber.addData(packet(10, {1, 2, 3, 4, 5, 6}), nullptr).isEmpty());
        const Block b = grabber.addData(packet(11, {1, 2, 3, 4, 5, 6}), nullptr);
        QCOMPARE(b.size(), 6);
        for (int c = 0; c < 6; ++c)
            QCOMPARE(b[c], QList<float>{uv(c + 1)});
    }

    void frame6x3CounterGaps_data()
    {
        QTest::addColumn<QList<int>>("counters");
        QTest::addColumn<QList<int>>("lostFlags");
        QTest::addColumn<int>("lost");
        // 10 11 13 misses 12, so the packet with 13 raises the flag and the count becomes 1; 254
        // 255 0 1 wraps without a gap, while 254 255 1 misses 0.
        QTest::newRow("10 11 13") << QList<int>{10, 11, 13} << QList<int>{0, 0, 1} << 1;
        QTest::newRow("wrap 254 255 0 1") << QList<int>{254, 255, 0, 1} << QList<int>{0, 0, 0, 0} << 0;
        QTest::newRow("wrap gap 254 255 1") << QList<int>{254, 255, 1} << QList<int>{0, 0, 1} << 1;
        // The repeated 6 is flagged as a gap, but the 7 after it follows on and is not.
        QTest::newRow("repeat 5 6 6 7") << QList<int>{5, 6, 6, 7} << QList<int>{0, 0, 1, 0} << 1;
    }
    void frame6x3CounterGaps()
    {
        QFETCH(QList<int>, counters);
        QFETCH(QList<int>, lostFlags);
        QFETCH(int, lost);
        KelvoraDataGrabber grabber(6, KelvoraDataGrabber::Frame6x3);
        for (int i = 0; i < counters.size(); ++i) {
            int flag = 0;
            // The sixth value carries the counter itself, so b[5] shows which packet's values came
            // back.
            const Block b = grabber.addData(packet(counters[i], {7, 8, 9, 10, 11, counters[i]}), &flag);
            QCOMPARE(flag, lostFlags[i]);
            if (i == 0) {
                QVERIFY(b.isEmpty());
                continue;
            }
            // A gap is reported, yet the packet's own values are still delivered.
            QCOMPARE(b.size(), 6);
            QCOMPARE(b[5], QList<float>{uv(counters[i])});
        }
        QCOMPARE(grabber.lostPackets(), lost);
    }

    void frame6x3YieldsDeviceChannelCount_data()
    {
        QTest::addColumn<int>("channels");
        QTest::newRow("1") << 1;
        QTest::newRow("2") << 2;
        QTest::newRow("6") << 6;
        QTest::newRow("8") << 8;
    }
    void frame6x3YieldsDeviceChannelCount()
    {
        QFETCH(int, channels);
        KelvoraDataGrabber grabber(channels, KelvoraDataGrabber::Frame6x3);
        grabber.addData(packet(0, {1, 2, 3, 4, 5, 6}), nullptr);
        const Block b = grabber.addData(packet(1, {1, 2, 3, 4, 5, 6}), nullptr);
        QCOMPARE(b.size(), channels);
        for (int c = 0; c < channels; ++c)
            QCOMPARE(b[c], QList<float>{c < 6 ? uv(c + 1) : 0.0f});
    }

    void lostPacketsBlock()
    {
        KelvoraDataGrabber grabber(4, KelvoraDataGrabber::FrameDefault);
        // addLostPackets(n) gives one list of n zeros per channel, so 4 channels and 3 packets
        // make four lists of three zeros; zero packets or zero channels give an empty block.
        QCOMPARE(grabber.addLostPackets(3), Block(4, QList<float>(3, 0.0f)));
        QVERIFY(grabber.addLostPackets(0).isEmpty());
        QVERIFY(KelvoraDataGrabber(0, KelvoraDataGrabber::FrameDefault).addLostPackets(3).isEmpty());
    }

    void lostPacketsAreLogged()
    {
        // Clears the shared console so the checks below see only this slot's output.
        GlobalConsole::Instance()->freeData();
        KelvoraDataGrabber grabber(8, KelvoraDataGrabber::FrameDefault);
        grabber.setName(QStringLiteral("KV-log"));
        for (int c : {0, 1, 3, 4})
            grabber.addData(packet(c, {}), nullptr);
        KelvoraDataGrabber six(6, KelvoraDataGrabber::Frame6x3);
        six.setName(QStringLiteral("KV-six"));
        for (int c : {10, 11, 13})
            six.addData(packet(c, {}), nullptr);
        const QString text = GlobalConsole::currentText();
        // Counter 2 is missing in the default-layout run, whose line gives the name from setName()
        // and each received packet of the broken group as position:counter; the Frame6x3 line
        // gives the new and old counter after n and o.
        QVERIFY2(text.contains(QStringLiteral("Lost packet [6ch] KV-log 1:0 2:1 3:3 4:4")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Lost packet [6ch] KV-six n13 o11")), qPrintable(text));
    }

    void copiesDecodeIndependently()
    {
        KelvoraDataGrabber a(8, KelvoraDataGrabber::FrameDefault);
        const QList<QByteArray> packets = group(0);
        a.addData(packets[0], nullptr);
        a.addData(packets[1], nullptr);
        // Copying after two packets gives b its own queue: a then completes its group without
        // touching b's.
        KelvoraDataGrabber b = a;
        a.addData(packets[2], nullptr);
        QVERIFY(!a.addData(packets[3], nullptr).isEmpty());
        // The copy still has two packets queued.
        QVERIFY(b.addData(packets[2], nullptr).isEmpty());
        QVERIFY(!b.addData(packets[3], nullptr).isEmpty());
    }
};

// Runs every private slot under a QCoreApplication; the moc include is needed because the Q_OBJECT
// class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestKelvoraDataGrabber)
#include "tst_kelvoradatagrabber.moc"
