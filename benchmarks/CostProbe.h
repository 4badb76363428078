#pragma once

/** The instruction-count mode of the benchmark program (argv[1] == "--cost"); see CostProbe.cpp. */
int vantorCostProbe (int argc, char** argv);
