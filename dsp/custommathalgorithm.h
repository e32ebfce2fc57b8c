#pragma once

#include "custombcialgorithm.h"

#include <QMap>
#include <QPointer>
#include <QString>

#include <chrono>

class CustomValueSource;
class QThread;
class ScriptSandbox;

// An index given as a script expression over the other algorithms' values, e.g.
// "100*beta1/theta1". Each value is bound to the script as a variable (names are
// matched ignoring case). Every evaluation starts from the same frozen global
// state (ScriptSandbox); the formula's length is limited, and an evaluation that
// overruns its time budget or its memory budget is interrupted and the formula
// switched off. The engine is created, used and destroyed on the thread that
// evaluates (the processing core's).
class CustomMathAlgorithm : public CustomBCIAlgorithm
{
    Q_OBJECT
public:
    static constexpr int MaxFormulaLength = 4096;
    // Wall-clock budget of one evaluation. A formula that overruns it is switched
    // off, so a runaway script stalls the core once, not on every window.
    static constexpr std::chrono::milliseconds DefaultTimeBudget {500};
    // Bytes by which one evaluation may grow the process's memory (and the
    // largest single allocation a built-in function may make for it).
    static constexpr qint64 DefaultMemoryBudget = 64LL * 1024 * 1024;

    CustomMathAlgorithm(QString name, QString color, QString func, QObject* parent = nullptr);
    ~CustomMathAlgorithm() override;

    static CustomMathAlgorithm* fromJson(const QString& json);

    QString name() const override { return m_name; }
    QString color() const override { return m_color; }
    CustomBCIAlgorithm_DataType dataType() const override { return DataType_Results; }
    QString formula() const { return m_formula; }
    void setTimeBudget(std::chrono::milliseconds budget) { m_timeBudget = budget; }
    std::chrono::milliseconds timeBudget() const { return m_timeBudget; }
    void setMemoryBudget(qint64 bytes) { m_memoryBudget = bytes; }
    qint64 memoryBudget() const { return m_memoryBudget; }
    // True once a runaway evaluation (time or memory) or an over-long formula
    // has switched it off; it then evaluates to 0 without running.
    bool isSwitchedOff() const { return m_disabled; }

    void setDudedeCore(CustomValueSource* core) { m_core = core; }
    // The formula's value for these named values; 0 on any error, a stopped
    // run or a non-finite result; clamped when maximum > minimum.
    double evaluate(const QMap<QString, double>& values);

    // The formula with each named value replaced by its script variable, and the
    // variables' values in order (exposed for tests).
    static QString bindValues(const QString& formula, const QMap<QString, double>& values,
                              QList<double>* bound);

protected:
    double internalProcessSpectrum(const QList<QList<float>>& spectra, float binWidth) override;

private:
    ScriptSandbox* sandboxForThisThread();
    void releaseSandbox();
    double switchOff(const QString& why);

    QString m_name;
    QString m_color = QStringLiteral("#F00");
    QString m_formula;
    ScriptSandbox* m_sandbox = nullptr;
    QThread* m_sandboxThread = nullptr;
    CustomValueSource* m_core = nullptr;
    std::chrono::milliseconds m_timeBudget = DefaultTimeBudget;
    qint64 m_memoryBudget = DefaultMemoryBudget;
    bool m_disabled = false; // set after a runaway evaluation
};
