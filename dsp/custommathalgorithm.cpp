#include "custommathalgorithm.h"

#include "customvaluesource.h"
#include "globalconsole.h"
#include "scriptsandbox.h"
#include "scriptwatchdog.h"

#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

bool isIdentifierChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

} // namespace

CustomMathAlgorithm::CustomMathAlgorithm(QString name, QString color, QString func, QObject* parent)
    : CustomBCIAlgorithm(parent), m_name(std::move(name)), m_color(std::move(color)), m_formula(std::move(func))
{
}

CustomMathAlgorithm::~CustomMathAlgorithm()
{
    releaseSandbox();
}

void CustomMathAlgorithm::releaseSandbox()
{
    if (!m_sandbox)
        return;
    // A thread that has ended runs no deleteLater any more; nothing can use
    // the engine there either, so it goes at once.
    const QThread* owner = m_sandbox->thread();
    if (QThread::currentThread() == m_sandboxThread || !owner || owner->isFinished())
        delete m_sandbox;
    else
        m_sandbox->deleteLater(); // runs on the engine's own thread
    m_sandbox = nullptr;
    m_sandboxThread = nullptr;
}

CustomMathAlgorithm* CustomMathAlgorithm::fromJson(const QString& json)
{
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    if (o.isEmpty())
        return nullptr;
    if (o.value(QLatin1String("type")).toString().compare(QLatin1String("Math"), Qt::CaseInsensitive) != 0)
        return nullptr;
    const QString name = o.value(QLatin1String("name")).toString();
    const QString color = o.value(QLatin1String("color")).toString();
    const QString func = o.value(QLatin1String("func")).toString();
    if (name.isEmpty() || color.isEmpty() || func.isEmpty() || func.size() > MaxFormulaLength)
        return nullptr;
    auto* algorithm = new CustomMathAlgorithm(name, color, func, nullptr);
    if (o.contains(QLatin1String("hidden")))
        algorithm->setVisibleToControl(false);
    return algorithm;
}

QString CustomMathAlgorithm::bindValues(const QString& formula, const QMap<QString, double>& values,
                                        QList<double>* bound)
{
    // Longest names first, so that "smr1" is found before its prefix "smr".
    QList<QString> keys = values.keys();
    keys.removeAll(QString());
    std::stable_sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });

    QString out;
    out.reserve(formula.size());
    QMap<QString, int> variableOf; // key -> index of its variable
    const qsizetype n = formula.size();
    qsizetype p = 0;
    while (p < n) {
        // A name starts only where no identifier or member access goes on.
        const bool boundaryBefore = p == 0 || (!isIdentifierChar(formula[p - 1]) && formula[p - 1] != QLatin1Char('.'));
        QString matched;
        for (const QString& key : std::as_const(keys)) {
            if (key.size() > n - p)
                continue;
            if (QStringView(formula).mid(p, key.size()).compare(key, Qt::CaseInsensitive) != 0)
                continue;
            if (isIdentifierChar(key.front()) && !boundaryBefore)
                continue;
            const qsizetype end = p + key.size();
            if (isIdentifierChar(key.back()) && end < n && isIdentifierChar(formula[end]))
                continue;
            // Prefer the key spelled exactly as written when two differ only in case.
            if (!matched.isEmpty() && matched.size() == key.size()) {
                if (QStringView(formula).mid(p, key.size()) == key)
                    matched = key;
                continue;
            }
            if (matched.isEmpty())
                matched = key;
        }
        if (matched.isEmpty()) {
            // Copy a whole identifier at once, so no name is found inside it.
            if (isIdentifierChar(formula[p])) {
                qsizetype q = p;
                while (q < n && isIdentifierChar(formula[q]))
                    ++q;
                out += QStringView(formula).mid(p, q - p);
                p = q;
            } else {
                out += formula[p++];
            }
            continue;
        }
        auto it = variableOf.find(matched);
        if (it == variableOf.end()) {
            it = variableOf.insert(matched, int(bound->size()));
            bound->append(values.value(matched));
        }
        // Blank-separated, so that a name ending in a sign such as "/" cannot merge
        // with a digit or letter that follows it into another identifier.
        out += QLatin1Char(' ') + ScriptSandbox::variableName(it.value()) + QLatin1Char(' ');
        p += matched.size();
    }
    return out;
}

ScriptSandbox* CustomMathAlgorithm::sandboxForThisThread()
{
    if (m_sandbox && m_sandboxThread != QThread::currentThread())
        releaseSandbox();
    if (!m_sandbox) {
        m_sandbox = new ScriptSandbox();
        m_sandboxThread = QThread::currentThread();
    }
    return m_sandbox;
}

double CustomMathAlgorithm::switchOff(const QString& why)
{
    m_disabled = true;
    // What a runaway formula built goes with its engine.
    releaseSandbox();
    GlobalConsole::writeLine(QStringLiteral("Index %1: %2").arg(m_name, why));
    return 0.0;
}

double CustomMathAlgorithm::evaluate(const QMap<QString, double>& values)
{
    if (m_disabled)
        return 0.0;
    if (m_formula.size() > MaxFormulaLength)
        return switchOff(QStringLiteral("formula longer than %1 characters, not evaluated").arg(MaxFormulaLength));
    QList<double> bound;
    const QString expression = bindValues(m_formula, values, &bound);

    ScriptSandbox* sandbox = sandboxForThisThread();
    if (!sandbox->isReady())
        return switchOff(QStringLiteral("the script engine could not be prepared, formula switched off"));
    QJSEngine* engine = sandbox->engine();
    sandbox->setAllocationLimit(m_memoryBudget);
    engine->setInterrupted(false);
    const quint64 ticket = ScriptWatchdog::instance().arm(engine, m_timeBudget, m_memoryBudget);
    double v = sandbox->evaluate(expression, bound);
    const ScriptWatchdog::Stop stop = ScriptWatchdog::instance().disarm(ticket);
    engine->setInterrupted(false);

    if (stop == ScriptWatchdog::Stop::Time)
        return switchOff(QStringLiteral("formula stopped after %1 ms and switched off").arg(m_timeBudget.count()));
    if (stop == ScriptWatchdog::Stop::Memory || sandbox->takeRefusedAllocation())
        return switchOff(QStringLiteral("formula stopped at its memory budget of %1 MB and switched off")
                             .arg(m_memoryBudget / (1024 * 1024)));
    if (!std::isfinite(v))
        return 0.0;
    if (m_maximum > m_minimum)
        v = std::clamp(v, m_minimum, m_maximum);
    return v;
}

double CustomMathAlgorithm::internalProcessSpectrum(const QList<QList<float>>&, float)
{
    if (!m_core)
        return 0.0;
    return evaluate(m_core->customValuesOnCoreThread());
}
