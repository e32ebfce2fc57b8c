#pragma once

#include <QList>

class CustomBCIAlgorithm;

// The index algorithms every core carries besides the user's: three hidden
// band shares and the two indexes built on them that clients see as controls.
namespace BuiltInAlgorithms {

// New objects without parent, in registration order: "smr1", "beta1",
// "theta1" (hidden band shares), "attention" and "smr" (0..100).
QList<CustomBCIAlgorithm*> create();

} // namespace BuiltInAlgorithms
