#include "deviceinfo.h"

#include <QJsonArray>
#include <QTest>

class TestDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    void defaultRecordJson()
    {
        const QJsonObject json = DeviceInfo().toJson();
        QCOMPARE(json.keys(), (QStringList{"battery", "channelModes", "maxChannels", "model", "name",
                                           "preferredChannelCount", "serialNumber"}));
        QCOMPARE(json.value("battery").toInt(2), -1);
        QCOMPARE(json.value("maxChannels").toInt(-9), 0);
        QCOMPARE(json.value("preferredChannelCount").toInt(), 8);
        QVERIFY(json.value("name").isString() && json.value("name").toString().isEmpty());
        QVERIFY(json.value("serialNumber").isString() && json.value("model").isString());
        QVERIFY(json.value("channelModes").isArray());
        QVERIFY(json.value("channelModes").toArray().isEmpty());
    }

    void channelModesAscendingAndExact()
    {
        DeviceInfo info;
        info.name = QStringLiteral("KV8 (AB12)");
        info.serialNumber = QStringLiteral("AB12");
        info.model = QStringLiteral("Kelvora");
        info.secondName = QStringLiteral("not published");
        info.channels = {"O1", "O2"};
        info.channelCount = 2;
        info.channelModes.insert(8, 125.0f);
        info.channelModes.insert(4, 0.5f);
        const QJsonObject json = info.toJson();
        const QJsonArray modes = json.value("channelModes").toArray();
        QCOMPARE(modes.size(), 2);
        QCOMPARE(modes[0].toObject().value("channels").toInt(), 4);
        QCOMPARE(modes[0].toObject().value("frequency").toDouble(), 0.5);
        QCOMPARE(modes[1].toObject().value("channels").toInt(), 8);
        QCOMPARE(modes[1].toObject().value("frequency").toDouble(), 125.0);
        QCOMPARE(json.value("name").toString(), info.name);
        QCOMPARE(json.value("serialNumber").toString(), info.serialNumber);
        QCOMPARE(json.value("model").toString(), info.model);
        QCOMPARE(json.size(), 7);
    }

    void copiesAreIndependent()
    {
        DeviceInfo a;
        a.channelModes.insert(8, 125.0f);
        a.channels = {"O1"};
        DeviceInfo b = a;
        b.channelModes.insert(4, 250.0f);
        b.channels.append("O2");
        QCOMPARE(a.channelModes.size(), 1);
        QCOMPARE(a.channels.size(), 1);
        DeviceInfo c = std::move(b);
        QCOMPARE(c.channels.size(), 2);
    }

    void travelsThroughQVariant()
    {
        DeviceInfo a;
        a.name = QStringLiteral("GeneratorDevice");
        const QVariant v = QVariant::fromValue(a);
        QCOMPARE(v.value<DeviceInfo>().name, a.name);
    }
};

QTEST_GUILESS_MAIN(TestDeviceInfo)
#include "tst_deviceinfo.moc"
