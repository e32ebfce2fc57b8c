// The core evaluates formula indexes with its data lock released: a slow
// formula holds up neither the readers nor the settings; removing an index
// waits until it has finished running.
#include "coretesthelpers.h"

#include "custombcialgorithm.h"
#include "custommathalgorithm.h"

#include <QtTest>

#include <atomic>
#include <semaphore>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Stands in for a slow formula: the first evaluation waits until the test
// lets it go. (Semaphores rather than futures: ThreadSanitizer does not see
// the waits of std::future, which run inside libstdc++.)
class HeldFormula : public CustomBCIAlgorithm
{
public:
    std::binary_semaphore entered {0};
    std::binary_semaphore release {0};

    QString name() const override { return QStringLiteral("held"); }
    QString color() const override { return QStringLiteral("#F00"); }
    CustomBCIAlgorithm_DataType dataType() const override { return DataType_Results; }

protected:
    double internalProcessSpectrum(const QList<QList<float>>&, float) override
    {
        if (!m_entered.exchange(true))
            entered.release();
        // Once let go, every later evaluation passes as well.
        release.acquire();
        release.release();
        return 42.0;
    }

private:
    std::atomic<bool> m_entered {false};
};

} // namespace

class TestCoreFormulas : public QObject
{
    Q_OBJECT
private slots:
    void slowFormulaHoldsUpNoReader();
};

void TestCoreFormulas::slowFormulaHoldsUpNoReader()
{
    CoreFixture fx;
    fx.core.setFilters(0, 0, 0, 0);
    QVERIFY(fx.startHeadset("KV2 (AB12)", 2));
    fx.core.startSpectrumCalculation(1.0f, 0.5f, 10.0f);
    HeldFormula held;
    CustomMathAlgorithm twice("twice", "#0F0", "held * 2");
    twice.setDudedeCore(&fx.core);
    fx.core.addCustomBCIAlgorithm(&held);
    fx.core.addCustomBCIAlgorithm(&twice);

    std::thread intake([&fx] {
        for (int i = 0; i < 60; ++i)
            fx.core.addDataChannelWise({ramp(50), ramp(50, 7.0f)});
    });
    const bool entered = held.entered.try_acquire_for(60s);

    // While the formula runs: a locked reader and a filter change return...
    qsizetype readerChannels = -1;
    std::binary_semaphore readerDone(0);
    std::thread reader([&fx, &readerChannels, &readerDone] {
        fx.core.setLPF(30.0f, true);
        readerChannels = fx.core.getFilteredData().size();
        readerDone.release();
    });
    const bool readerReturned = readerDone.try_acquire_for(60s);
    const QMap<QString, double> during = fx.core.getCustomValues();
    // ...and a removal waits until the formula has finished.
    bool removed = false;
    std::binary_semaphore removalDone(0);
    std::thread removal([&fx, &removed, &removalDone] {
        removed = fx.core.removeCustomBCIAlgorithm("held");
        removalDone.release();
    });
    const bool removalWaited = !removalDone.try_acquire_for(300ms);
    held.release.release();
    intake.join();
    reader.join();
    removal.join();

    QVERIFY(entered);
    QVERIFY(readerReturned);
    QCOMPARE(readerChannels, 2);
    QVERIFY(!during.contains("held"));
    QVERIFY(removalWaited);
    QVERIFY(removed);
    // The formula after it read its fresh value within the same window.
    const QMap<QString, double> after = fx.core.getCustomValues();
    QCOMPARE(after.value("held"), 42.0);
    QCOMPARE(after.value("twice"), 84.0);
}

QTEST_GUILESS_MAIN(TestCoreFormulas)
#include "tst_coreformulas.moc"
