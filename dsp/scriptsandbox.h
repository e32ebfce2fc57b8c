#pragma once

#include <QHash>
#include <QJSEngine>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QString>

// A script engine prepared for user formulas. Preparation freezes the built-in
// objects and closes the global scope, and every formula runs in a function
// scope of its own, so an evaluation leaves nothing behind for the next one
// (assigning an undeclared name silently fails, as on any frozen object).
// Built-in functions that allocate a caller-chosen amount in one step (string
// repeat and padding, array fill, join and from, the array, buffer and typed
// array constructors) refuse sizes past the allocation limit: no interrupt can
// stop them halfway. Created, used and destroyed on one thread; only the
// watchdog's setInterrupted reaches its engine from elsewhere.
class ScriptSandbox : public QObject
{
public:
    explicit ScriptSandbox(QObject* parent = nullptr);
    ~ScriptSandbox() override;

    // False when the preparation failed; such a sandbox evaluates nothing.
    bool isReady() const { return m_ready; }
    QJSEngine* engine() { return &m_engine; }

    // The script variable that carries the i-th bound value.
    static QString variableName(qsizetype i);

    void setAllocationLimit(qint64 bytes);
    // The expression's value converted to a number, with bound[i] as
    // variableName(i); NaN when it (or the conversion) throws, does not
    // compile or is interrupted.
    double evaluate(const QString& expression, const QList<double>& bound);
    // True once after a guarded built-in refused an allocation.
    bool takeRefusedAllocation();

private:
    QJSValue runnerFor(qsizetype boundCount);

    QJSEngine m_engine; // first member: the values below die before it
    QJSValue m_setLimit;
    QJSValue m_takeRefused;
    QHash<qsizetype, QJSValue> m_runners; // by number of bound values
    qint64 m_limit = -1;
    bool m_ready = false;
};
