/*
 * Unit tests for AmplifierChannel and Montage. They cover a channel's text-line and JSON round
 * trips, parsing of unusual text lines, the fixed filter value lists and ownership of filter
 * objects across copies. They also cover Montage's JSON and text forms, its lookups, copies and
 * filter objects. Channels deleted by hand rely on AddressSanitizer to catch any double delete.
 */
#include "amplifierchannel.h"
#include "montage.h"

#include <QJsonArray>
#include <QTest>

// Montage exposes its filter-object operations to subclasses only.
class FilterMontage : public Montage
{
public:
    using Montage::createChannelFilterList;
    using Montage::removeChannelFilterList;
};

class TstAmplifierChannel : public QObject
{
    Q_OBJECT
private slots:
    void textAndJsonRoundTrips()
    {
        AmplifierChannel def;
        // The default line fixes the field order and defaults: index, name, type, g1, g2, scale,
        // LPF, HPF, BSO, ended by a newline.
        QCOMPARE(def.makeTextView(), QByteArray("index=0;name=;type=EEG;g1=0;g2=0;scale=1;LPF=0;HPF=0;BSO=0\n"));

        AmplifierChannel c(3, 2.5f, ChannelType::EOG);
        c.setChannelName("Fp1");
        c.setGroup1(7);
        c.setGroup2(136);
        c.setLPF(35);
        c.setHPF(0.5f);
        c.setBSF(50);
        // Both the text constructor and the JSON constructor must restore every field set above,
        // checked by the one loop below.
        const AmplifierChannel fromText(QString::fromUtf8(c.makeTextView()));
        const AmplifierChannel fromJson(c.toJson());
        for (const AmplifierChannel* r : {&fromText, &fromJson}) {
            QCOMPARE(r->getIndex(), 3);
            QCOMPARE(r->getName(), QStringLiteral("Fp1"));
            QCOMPARE(r->getChannelType(), ChannelType::EOG);
            QCOMPARE(r->getScale(), 2.5f);
            QCOMPARE(r->getGroup1(), 7u);
            QCOMPARE(r->getGroup2(), 136u);
            QCOMPARE(r->getLPF(), 35.0f);
            QCOMPARE(r->getHPF(), 0.5f);
            QCOMPARE(r->getBSF(), 50.0f);
        }
        QCOMPARE(fromJson.getCurrentIndexLPF(), 0u); // JSON values do not extend the lists
        // The filter view lists HP, LP, BS in that order with six decimals, unlike the short
        // numbers of the text line.
        QCOMPARE(c.getTextFilterView(), QStringLiteral("HP:0.500000;LP:35.000000;BS:50.000000;"));
        // Fields 6 and 7 come back as the HPF and LPF values in short form; index 9, past the
        // fields, gives an empty string.
        QCOMPARE(c.getTextValue(6), QStringLiteral("0.5"));
        QCOMPARE(c.getTextValue(7), QStringLiteral("35"));
        QCOMPARE(c.getTextValue(9), QString());
    }

    // Names are user text: place markers in them must come back as typed, with every other field intact.
    void textFormKeepsNamesWithPlaceMarkers_data()
    {
        QTest::addColumn<QString>("name");
        // Each row holds forms that QString::arg reads as place markers, including the localized
        // %L form and a doubled %%.
        QTest::newRow("%5") << "Fp1%5";
        QTest::newRow("%4 to %9") << "%4%6%7%8%9";
        QTest::newRow("%1 and %L2") << "a%1b%L2";
        QTest::newRow("%%") << "100%%";
    }
    void textFormKeepsNamesWithPlaceMarkers()
    {
        QFETCH(QString, name);
        AmplifierChannel c(5, 2.0f, ChannelType::EEG);
        c.setChannelName(name);
        c.setGroup1(11);
        c.setGroup2(12);
        c.setLPF(30);
        c.setHPF(1);
        c.setBSF(50);
        // Built by plain concatenation so the name goes in exactly as typed.
        const QString expected = QStringLiteral("index=5;name=") + name
                                 + QStringLiteral(";type=EEG;g1=11;g2=12;scale=2;LPF=30;HPF=1;BSO=50\n");
        QCOMPARE(c.makeTextView(), expected.toUtf8());
        const AmplifierChannel back(QString::fromUtf8(c.makeTextView()));
        QCOMPARE(back.getName(), name);
        QCOMPARE(back.getGroup1(), 11u);
        QCOMPARE(back.getGroup2(), 12u);
        QCOMPARE(back.getBSF(), 50.0f);
    }

    void textForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("index");
        QTest::addColumn<float>("hpf");
        // The name stops at the second '=', giving "a"; with HPF and BSO absent, seven parts are
        // still enough for type ECG (1) to parse, and HPF stays 0.
        QTest::newRow("value with =") << "index=1;name=a=b;type=ECG;g1=0;g2=0;scale=1;LPF=0" << "a" << 1 << 1 << 0.0f;
        // Fewer than seven ';' parts reads nothing: name empty, type 0, index 0.
        QTest::newRow("fewer than 7 parts") << "index=4;name=x;type=ECG" << "" << 0 << 0 << 0.0f;
        // Type names match case-sensitively, so "ecg" falls back to type 0 while the index and HPF
        // still parse.
        QTest::newRow("lower-case type") << "index=2;name=n;type=ecg;g1=0;g2=0;scale=1;LPF=0;HPF=5" << "n" << 0 << 2 << 5.0f;
        // A non-numeric index gives 0 without stopping the other fields; Temp maps to type 7.
        QTest::newRow("bad number") << "index=zz;name=n;type=Temp;g1=0;g2=0;scale=1;LPF=0;HPF=1;BSO=0" << "n" << 7 << 0 << 1.0f;
    }
    void textForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(int, index);
        QFETCH(float, hpf);
        const AmplifierChannel c(text);
        QCOMPARE(c.getName(), name);
        QCOMPARE(int(c.getChannelType()), type);
        QCOMPARE(c.getIndex(), index);
        QCOMPARE(c.getHPF(), hpf);
    }

    void filterValueLists()
    {
        AmplifierChannel c;
        c.setLPF(35);
        // The LPF list has 35 at position 3; setting 40 keeps eight entries and only moves the
        // current index to 4.
        QCOMPARE(c.getLPFValues(), (QStringList {"0", "20", "30", "35", "40", "50", "60", "70"}));
        QCOMPARE(c.getCurrentIndexLPF(), 3u);
        c.setLPF(40);
        QCOMPARE(c.getLPFValues().size(), 8);
        QCOMPARE(c.getCurrentIndexLPF(), 4u);
        QCOMPARE(c.getHPFValues(), (QStringList {"0", "0.5", "1", "2", "5", "10", "20", "50"}));
        QCOMPARE(AmplifierChannel::groupRange().size(), 137);
    }

    void filterObjectsAreOwnedOnce()
    {
        auto* c = new AmplifierChannel;
        c->setLPF(40);
        c->setBSF(50);
        // createFilters needs a sample rate first; LPF 40 and BSF 50 give two objects, and a
        // second call replaces them instead of adding two more.
        c->getFilterRef().sampleFreq = 250;
        c->getFilterRef().createFilters();
        QCOMPARE(c->getFilterRef().filterObjects.size(), 2);
        c->getFilterRef().createFilters();
        QCOMPARE(c->getFilterRef().filterObjects.size(), 2);
        // Copy construction and assignment start without filter objects, and assignment drops
        // those the target had, so deleting c frees its objects only once.
        AmplifierChannel copy(*c);
        QCOMPARE(copy.getFilterRef().filterObjects.size(), 0);
        AmplifierChannel assigned;
        assigned.getFilterRef().createFilters();
        assigned = *c;
        QCOMPARE(assigned.getFilterRef().filterObjects.size(), 0);
        delete c; // ASan reports any double delete
    }

    void montageJsonAndText()
    {
        Montage m;
        m.fromJson(QJsonObject {{"name", "Standard"}});
        QCOMPARE(m.getMontageFileName(), QStringLiteral("Standard.xml"));
        Montage m2;
        m2.fromJson(QJsonObject {{"name", "Standard.xml"}, {"chan_list", QJsonArray {QJsonObject {{"name", "O1"}}, 5}}});
        QCOMPARE(m2.getMontageFileName(), QStringLiteral("Standard.xml"));
        QCOMPARE(m2.size(), 2);
        const QJsonObject empty = Montage().toJson();
        QCOMPARE(empty.value("chan_list").toArray().size(), 0);
        QCOMPARE(empty.value("file_name").toString(), QString());

        const Montage fromText(QStringLiteral("index=0;name=a;type=EEG;g1=0;g2=0;scale=1;LPF=0;HPF=0;BSO=0\n"
                                              "index=1;name=b;type=ECG;g1=0;g2=0;scale=1;LPF=0;HPF=0;BSO=0\n"));
        QCOMPARE(fromText.size(), 2);
        QCOMPARE(Montage(QString()).size(), 0);
    }

    void montageLookups()
    {
        Montage m;
        m.setCurrentSampleFreq(250);
        // ECG sits at positions 1 and 3; the names become O1, C1, C2, C3.
        const ChannelType types[4] = {ChannelType::EEG, ChannelType::ECG, ChannelType::EEG, ChannelType::ECG};
        for (int i = 0; i < 4; ++i) {
            auto* c = new AmplifierChannel(unsigned(i), 0, types[i]);
            c->setChannelName(i == 0 ? "O1" : QStringLiteral("C%1").arg(i));
            m.push_back(c);
        }
        QCOMPARE(m[0]->getFilterRef().sampleFreq, 100.0f); // added after the rate was set
        // ECG channels are reported one-based, here {2, 4}.
        QCOMPARE(m.getECGChannel(), (QSet<int> {2, 4}));
        // Name lookup is case-sensitive and gives -1 when nothing matches.
        QCOMPARE(m.getIndexByName("o1"), -1);
        QCOMPARE(m.getIndexByName("O1"), 0);
        // Subscripts past the end or below zero give null instead of failing.
        QVERIFY(m[4] == nullptr);
        QVERIFY(m[-1] == nullptr);
        // Rebuilding renumbers the channels, here giving position 2 the index 3.
        m.rebuildMontageChannelList();
        QCOMPARE(m[2]->getIndex(), 3);
        AmplifierChannel* taken = m[1];
        AmplifierChannel* next = m[2];
        // erase returns the channel that now sits at the erased position and does not delete the
        // removed one, so the test frees it.
        QCOMPARE(m.erase(1), next);
        delete taken;
        QCOMPARE(m.size(), 3);

        Montage small;
        small.push_back(new AmplifierChannel);
        small.push_back(new AmplifierChannel);
        // Assignment copies the channels themselves, so the pointers differ from small's.
        m = small;
        QCOMPARE(m.size(), 2);
        QVERIFY(m[0] != small[0]);
        // Self-assignment must keep the channels intact.
        m = m;
        QCOMPARE(m.size(), 2);
        QList<Montage::ChannelData> data(5);
        // The list is resized to the montage's size, here shrinking from 5 to 2.
        m.makeChannelDataList(data);
        QCOMPARE(data.size(), 2);
    }

    void montageFilterObjects()
    {
        FilterMontage m;
        auto* c = new AmplifierChannel;
        c->setHPF(1);
        m.push_back(c);
        m.setCurrentSampleFreq(250);
        // Uses the montage's sample rate; a single HPF gives a single filter object.
        m.createChannelFilterList();
        QCOMPARE(c->getFilterRef().filterObjects.size(), 1);
        m.removeChannelFilterList();
        QCOMPARE(c->getFilterRef().filterObjects.size(), 0);
        m.createChannelFilterList(); // deleted with the montage
    }
};

QTEST_GUILESS_MAIN(TstAmplifierChannel)
#include "tst_amplifierchannel.moc"
