#pragma once

#include "Core/Duosum/DuosumData.h"

namespace vantor::twobus
{
/** A modal record moved to the rate it runs at, laid out for the per-sample loop. */
struct StageRecord
{
    double directGain = 0.0;
    int sectionCount = 0;
    double poleRe[data::maxSections] {}, poleIm[data::maxSections] {};
    double residueRe[data::maxSections] {}, residueIm[data::maxSections] {};
    double weight[data::maxSections] {}; // 2 for a complex section (its conjugate twin), 1 for a real one
};

/** The record as measured at referenceRate, moved to stageRate by the first-order all-pass frequency
    transform (the identity when the two rates agree). */
StageRecord moveToRate (const data::ModalRecord& record, double referenceRate, double stageRate) noexcept;

/** Sum of a record's section states, one per section. */
struct RecordState
{
    double re[data::maxSections] {}, im[data::maxSections] {};
};

/** One sample through a record: the output uses the states before the sample; a non-finite output is 0. */
double runRecord (const StageRecord& record, RecordState& state, double x) noexcept;

/** Everything one configuration needs at one stage rate, shared by the channels. */
struct ModelSetup
{
    const StageRecord* records[3] {}; // input, squared term, cubed term
    const data::ModelWeights* weights = nullptr;
    const data::CurveTable* curve = nullptr;
    double smoother[data::smootherCount] {}; // exp (-2 pi f / stage rate)
    bool ringMemory = false;
    double settle = 0.0; // per stage sample
};

/** The fixed curve's cubic Hermite reading: identity up to 0.45, the table's ceiling from 1.5 on; odd. */
double readCurve (const data::CurveTable& curve, double value) noexcept;

/** The tape or texture model of one channel at one stage: a finite output for every input, a
    configuration chosen at set-up, and a state that copies by value (the crossfade keeps the old one). */
class Model
{
public:
    /** Chooses the configuration and clears every state. */
    void load (int newConfiguration) noexcept;
    int configuration() const noexcept { return current; }

    double process (double x, const ModelSetup& setup) noexcept;

    /** Decayed state to exactly 0 (once per block), so silence brings the model back to a fresh one;
        the setup is the one the model runs with (its configuration's), whose sections alone hold state. */
    void settle (const ModelSetup& setup) noexcept;
    /** Every state 0: silence in gives exactly 0 out and leaves the model as it is. */
    bool atRest() const noexcept;

private:
    int current = 0;
    double z1 = 0.0, z2 = 0.0;
    RecordState states[3];
    double smoothedW[data::smootherCount] {}, smoothedSquare[data::smootherCount] {};
    double ring[2][data::ringDepth] {};
    int ringNewest = 0;
    double average = 0.0;
    double previous = 0.0;
};
} // namespace vantor::twobus
