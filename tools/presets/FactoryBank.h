#pragma once

#include "rack/graph/Graph.h"

#include <functional>
#include <vector>

namespace vantor::presets
{
/** One parameter of a recipe in the units the panel shows (dB, ms, %), or a choice by its name. */
struct Setting
{
    const char* id;
    double plain = 0.0;
    const char* choice = nullptr;

    Setting (const char* parameterId, double plainValue) : id (parameterId), plain (plainValue) {}
    Setting (const char* parameterId, const char* choiceName) : id (parameterId), choice (choiceName) {}
};

struct ModuleRecipe
{
    const char* typeId;
    std::vector<Setting> settings; // parameters not named keep their defaults
    const char* bus = "main";
};

/** Fills the routing of a rack preset; uuids are the modules' in recipe order. */
using GraphRecipe = std::function<void (graph::Graph&, const std::vector<juce::String>& uuids)>;

struct PresetRecipe
{
    const char* id;
    const char* name;
    const char* category;
    const char* intent;
    std::vector<ModuleRecipe> modules;
    GraphRecipe graph = {};
};

/** Every factory preset, the "Kilnset" bank included (its ids start with "KILNSET_"). */
const std::vector<PresetRecipe>& factoryBank();
} // namespace vantor::presets
