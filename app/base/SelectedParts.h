#pragma once

// The parts of a controller that a workflow works on: its kernel, its program, the classes of its
// variables and, for a restore, whether the controller is asked to store its EE variables afterwards.
// Verify and restore take them from the replace-options dialog, and the choice stays for the next action;
// a backup always takes every part. A workflow takes the choice when it starts and passes it on by value.

namespace torvi {

// The storage classes of variables a workflow handles: EE (permanent), retentive and other.
struct TDataClasses {
    bool EE = false;
    bool Retentive = false;
    bool Other = false;

    bool Any() const { return EE || Retentive || Other; }
    bool operator==(const TDataClasses&) const = default;
};

struct TSelectedParts {
    bool Kernel = true;
    bool Program = true;
    TDataClasses Data{true, true, false};
    bool WriteToEE = true;

    // Every part and every class of variables: what a backup covers.
    static constexpr TSelectedParts All() { return {true, true, {true, true, true}, true}; }
    bool operator==(const TSelectedParts&) const = default;
};

} // namespace torvi
