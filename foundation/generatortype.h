#pragma once

#include <QObject>

// Waveform of the signal generator and type of the virtual-device setting
// SignalType. A meta-enum so that settings store and show it by key; its keys
// are translated in the context "GeneratorType".
namespace KvGenerator {
Q_NAMESPACE

enum GeneratorType {
    Sine = 0,
    Saw = 1,
    Random = 2,
    Meander = 3,
    DoubleSine = 4,
    ModulatedSine = 5,
    ECG = 6,
};
Q_ENUM_NS(GeneratorType)

} // namespace KvGenerator

using GeneratorType = KvGenerator::GeneratorType;
