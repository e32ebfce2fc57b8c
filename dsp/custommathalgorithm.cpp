#include "custommathalgorithm.h"

#include "customvaluesource.h"
#include "globalconsole.h"
#include "scriptwatchdog.h"

#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

const QString VariablePrefix = QStringLiteral("__kv");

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
    if (!m_engine)
        return;
    if (QThread::currentThread() == m_engineThread)
        delete m_engine;
    else
        m_engine->deleteLater(); // runs on the engine's own thread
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
        out += QLatin1Char(' ') + VariablePrefix + QString::number(it.value()) + QLatin1Char(' ');
        p += matched.size();
    }
    return out;
}

QJSEngine* CustomMathAlgorithm::engineForThisThread()
{
    QThread* here = QThread::currentThread();
    if (m_engine && m_engineThread != here) {
        m_engine->deleteLater();
        m_engine = nullptr;
    }
    if (!m_engine) {
        m_engine = new QJSEngine();
        m_engineThread = here;
    }
    return m_engine;
}

double CustomMathAlgorithm::evaluate(const QMap<QString, double>& values)
{
    if (m_disabled)
        return 0.0;
    if (m_formula.size() > MaxFormulaLength) {
        GlobalConsole::writeLine(QStringLiteral("Index %1: formula longer than %2 characters, not evaluated")
                                     .arg(m_name)
                                     .arg(MaxFormulaLength));
        m_disabled = true;
        return 0.0;
    }
    QList<double> bound;
    const QString expression = bindValues(m_formula, values, &bound);

    QJSEngine* engine = engineForThisThread();
    QJSValue global = engine->globalObject();
    for (qsizetype i = 0; i < bound.size(); ++i)
        global.setProperty(VariablePrefix + QString::number(i), bound[i]);

    engine->setInterrupted(false);
    QStringList stackTrace;
    // The conversion to a number may run script too (valueOf), so it stays
    // inside the time budget.
    const quint64 ticket = ScriptWatchdog::instance().arm(engine, m_timeBudget);
    const QJSValue result = engine->evaluate(expression, QString(), 1, &stackTrace);
    // A thrown value need not be an Error object; the stack trace tells.
    bool failed = result.isError() || !stackTrace.isEmpty();
    double v = 0.0;
    if (!failed && !engine->isInterrupted()) {
        v = result.toNumber();
        if (engine->hasError()) {
            engine->catchError();
            failed = true;
        }
    }
    ScriptWatchdog::instance().disarm(ticket);

    if (engine->isInterrupted()) {
        engine->setInterrupted(false);
        m_disabled = true;
        GlobalConsole::writeLine(QStringLiteral("Index %1: formula stopped after %2 ms and switched off")
                                     .arg(m_name)
                                     .arg(m_timeBudget.count()));
        return 0.0;
    }
    if (failed || !std::isfinite(v))
        return 0.0;
    if (m_maximum > m_minimum)
        v = std::clamp(v, m_minimum, m_maximum);
    return v;
}

double CustomMathAlgorithm::internalProcessSpectrum(const QList<QList<float>>&, float)
{
    if (!m_core)
        return 0.0;
    return evaluate(m_core->customValues());
}
