/*
 * Evaluates numeric formulas in a QJSEngine that a preparation script first hardens. The script
 * wraps String repeat, padStart and padEnd, Array fill, join and Array.from, and the Array, buffer
 * and typed array constructors, so that a request estimated above a byte budget throws a
 * RangeError and sets a refusal flag; it then freezes every object it can reach from the global
 * object and makes the global names read-only and closed to new ones. It returns a frozen control
 * object whose setLimit and takeRefused functions the C++ side keeps. Each formula runs through a
 * cached wrapper function that receives the formula text and the bound values as parameters and
 * yields a number or NaN.
 */
#include "scriptsandbox.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace {

// Runs once per engine, before any formula. Everything it uses is captured
// first, so no formula can reach or replace it afterwards.
const char* const Preparation = R"JS(
(function (global) {
    "use strict";
    const ownKeys = Reflect.ownKeys;
    const apply = Reflect.apply;
    const construct = Reflect.construct;
    const defineProperty = Object.defineProperty;
    const describe = Object.getOwnPropertyDescriptor;
    const prototypeOf = Object.getPrototypeOf;
    const freeze = Object.freeze;
    const preventExtensions = Object.preventExtensions;
    const toNumber = Number;
    const toText = String;
    const Seen = Set;

    let limit = Infinity;
    let refused = false;
    function check(bytes) {
        if (bytes > limit) {
            refused = true;
            throw new RangeError("allocation past the formula's memory budget");
        }
    }
    function lengthOf(o) {
        const n = toNumber(o.length);
        return n > 0 ? n : 0;
    }
    function guardMethod(owner, name, bytes) {
        const original = owner[name];
        defineProperty(owner, name, {
            value: function () {
                check(bytes(this, arguments));
                return apply(original, this, arguments);
            },
            writable: true, configurable: true
        });
    }
    guardMethod(String.prototype, "repeat", (s, a) => toText(s).length * toNumber(a[0]) * 2);
    guardMethod(String.prototype, "padStart", (s, a) => toNumber(a[0]) * 2);
    guardMethod(String.prototype, "padEnd", (s, a) => toNumber(a[0]) * 2);
    guardMethod(Array.prototype, "fill", (s) => lengthOf(s) * 8);
    guardMethod(Array.prototype, "join",
                (s, a) => lengthOf(s) * (a[0] === undefined ? 2 : toText(a[0]).length + 1) * 2);
    guardMethod(Array, "from", (s, a) => (a[0] === null || a[0] === undefined ? 0 : lengthOf(a[0])) * 8);

    function guardConstructor(name, unitBytes, units) {
        const original = global[name];
        if (typeof original !== "function")
            return;
        const guarded = function (...args) {
            check(units(args) * unitBytes);
            return construct(original, args, new.target === undefined || new.target === guarded ? original : new.target);
        };
        for (const key of ownKeys(original)) {
            if (key !== "prototype" && key !== "length" && key !== "name")
                defineProperty(guarded, key, describe(original, key));
        }
        defineProperty(guarded, "prototype", { value: original.prototype, writable: false });
        defineProperty(global, name, { value: guarded, writable: true, configurable: true });
    }
    const countArgument = (args) => (args.length === 1 && typeof args[0] === "number" ? args[0] : 0);
    const sizeArgument = (args) => toNumber(args[0]) || 0;
    const elementsArgument = (args) => {
        const a = args[0];
        if (typeof a === "number")
            return a;
        return a !== null && typeof a === "object" ? lengthOf(a) : 0;
    };
    guardConstructor("Array", 8, countArgument);
    guardConstructor("ArrayBuffer", 1, sizeArgument);
    guardConstructor("SharedArrayBuffer", 1, sizeArgument);
    for (const [name, bytes] of [["Int8Array", 1], ["Uint8Array", 1], ["Uint8ClampedArray", 1],
                                 ["Int16Array", 2], ["Uint16Array", 2], ["Int32Array", 4],
                                 ["Uint32Array", 4], ["Float32Array", 4], ["Float64Array", 8]])
        guardConstructor(name, bytes, elementsArgument);

    // Freeze every object reachable from the global object, and the shared
    // prototypes that only instances lead to.
    const seen = new Seen();
    const pending = [global];
    for (const o of [[][Symbol.iterator](), new Map().entries(), new Set().values(), ""[Symbol.iterator](),
                     function* () {}, (function* () {}).prototype])
        pending.push(o, prototypeOf(o));
    while (pending.length > 0) {
        const o = pending.pop();
        if ((typeof o !== "object" && typeof o !== "function") || o === null || seen.has(o))
            continue;
        seen.add(o);
        pending.push(prototypeOf(o));
        for (const key of ownKeys(o)) {
            const d = describe(o, key);
            if (d === undefined)
                continue;
            if ("value" in d)
                pending.push(d.value);
            if (d.get)
                pending.push(d.get);
            if (d.set)
                pending.push(d.set);
        }
        if (o !== global)
            freeze(o);
    }
    // The global object keeps its names, read-only, and takes no new ones.
    for (const key of ownKeys(global)) {
        const d = describe(global, key);
        defineProperty(global, key, "value" in d ? { writable: false, configurable: false } : { configurable: false });
    }
    preventExtensions(global);

    return freeze({
        setLimit(bytes) { limit = bytes; },
        takeRefused() { const r = refused; refused = false; return r; }
    });
})(this)
)JS";

} // namespace

ScriptSandbox::ScriptSandbox(QObject* parent) : QObject(parent)
{
    // The preparation must run before any formula: it captures the Reflect and Object functions
    // and the original methods while they are still the built-in ones.
    const QJSValue control = m_engine.evaluate(QString::fromUtf8(Preparation));
    m_setLimit = control.property(QStringLiteral("setLimit"));
    m_takeRefused = control.property(QStringLiteral("takeRefused"));
    // Any failure leaves m_ready false; then every evaluate returns NaN and no limit is passed on.
    m_ready = !control.isError() && m_setLimit.isCallable() && m_takeRefused.isCallable();
}

ScriptSandbox::~ScriptSandbox() = default;

QString ScriptSandbox::variableName(qsizetype i)
{
    // Index 0 gives "__kv0"; formulas refer to their bound values by these names.
    return QStringLiteral("__kv") + QString::number(i);
}

void ScriptSandbox::setAllocationLimit(qint64 bytes)
{
    // A repeated value is not sent again; m_limit holds the last value passed on.
    if (!m_ready || bytes == m_limit)
        return;
    m_limit = bytes;
    // Zero or a negative count means no budget and is sent as Infinity, which the script's check
    // never exceeds.
    m_setLimit.call({QJSValue(bytes > 0 ? double(bytes) : std::numeric_limits<double>::infinity())});
}

QJSValue ScriptSandbox::runnerFor(qsizetype boundCount)
{
    // One wrapper per number of bound values, so every formula with the same count shares it.
    auto it = m_runners.constFind(boundCount);
    if (it != m_runners.constEnd())
        return it.value();
    // The formula is evaluated inside a function, so that its declarations are
    // the function's own; whatever it throws (also from the conversion to a
    // number, which may run script) comes back as NaN.
    QStringList parameters {QStringLiteral("__kvSource")};
    for (qsizetype i = 0; i < boundCount; ++i)
        parameters << variableName(i);
    // For two bound values the source is "(function (__kvSource, __kv0, __kv1) { ... })"; the
    // direct eval inside sees the parameters as variables, and the unary plus turns the result
    // into a number.
    const QJSValue runner = m_engine.evaluate(
        QStringLiteral("(function (%1) { try { return +eval(__kvSource); } catch (__kvError) { return NaN; } })")
            .arg(parameters.join(QStringLiteral(", "))));
    // A wrapper that failed to build is not cached, so the next call with that count tries again.
    if (!runner.isCallable())
        return QJSValue();
    m_runners.insert(boundCount, runner);
    return runner;
}

double ScriptSandbox::evaluate(const QString& expression, const QList<double>& bound)
{
    constexpr double Failed = std::numeric_limits<double>::quiet_NaN();
    if (!m_ready)
        return Failed;
    QJSValue runner = runnerFor(bound.size());
    if (!runner.isCallable())
        return Failed;
    QJSValueList arguments;
    arguments.reserve(bound.size() + 1);
    arguments << QJSValue(expression);
    for (double v : bound)
        arguments << QJSValue(v);
    const QJSValue result = runner.call(arguments);
    // catchError clears the engine's pending error so that it does not carry over into the next
    // evaluation.
    if (m_engine.hasError()) {
        m_engine.catchError();
        return Failed;
    }
    // Any result that is not a number yields NaN as well.
    return result.isNumber() ? result.toNumber() : Failed;
}

bool ScriptSandbox::takeRefusedAllocation()
{
    // Reading the flag also clears it inside the script, so each refusal is reported once; the
    // flag is set before the RangeError is thrown, so it stays set even when the formula or the
    // wrapper catches that error.
    return m_ready && m_takeRefused.call().toBool();
}
