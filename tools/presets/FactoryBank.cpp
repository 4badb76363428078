// The factory preset bank: what each preset is for, and its settings in the panels' own units.
#include "tools/presets/FactoryBank.h"

#include <iterator>

namespace vantor::presets
{
namespace
{
/** A send bus fed from the main bus after its level, its module fully wet; optionally ducked by the
    dry signal so the effect opens up in the gaps. */
GraphRecipe sendBus (const char* busId, float sendDb, bool ducked, float depthDb = 6.0f)
{
    // The returned function runs after sendBus has ended, so it captures by value; a reference to
    // a parameter would dangle by then. For busId only the pointer is copied, not the characters,
    // which is sound because the callers in this file pass string literals that live as long as
    // the program. A string built at run time would have to outlive the recipe. The second
    // argument is unnamed because the graph built here does not depend on the list handed in.
    return [=] (graph::Graph& g, const std::vector<juce::String>&) {
        graph::Bus main;
        // This id is the name by which the ducking source and the route below find the dry bus.
        // All three strings have to stay equal; renaming one alone leaves the others pointing at a
        // bus that is not in the list.
        main.id = "main";
        graph::Bus send;
        // The same text is used in three places: here, as the route's destination, and as the
        // third member of the module entry that belongs on this bus. In the ducked reverb chain,
        // for example, sendBus ("verb", ...) goes with the plexhall entry ending in "verb". Change
        // one and the others must follow.
        send.id = busId;
        // Without ducking, the send keeps whatever ducking values a fresh Bus has and depthDb is
        // never read. The shimmer chain takes this path: it passes false and no depth, so its
        // effect level follows the send gain alone.
        if (ducked)
        {
            // Filling in the other fields is paired with this switch, so a ducked send is complete
            // in one block. The edits are made on the local bus and therefore have to come before
            // it is copied into the graph's list further down.
            send.ducking.enabled = true;
            send.ducking.source = graph::SourceKind::bus;
            send.ducking.sourceId = "main";
            // The detector listens to the main bus at the same point the route taps, after the
            // level. Turning main down therefore lowers the feed to the effect and the signal that
            // drives the ducking together, while sendDb changes only the feed. A threshold tuned
            // here is thus relative to the main bus after its level, not to the send.
            send.ducking.port = graph::Port::postLevel;
            // Depth is the one ducking value a caller can choose. The reverb chain leaves it out
            // and gets the default 6 dB, while the tape echo passes 12 dB so that its repeats drop
            // much further under the phrase.
            send.ducking.depthDb = depthDb;
            // Threshold, attack and release are fixed here and shared by each ducked send, so
            // altering one changes the reverb and the tape echo chains alike. The release is 35
            // times the attack, 350 ms against 10 ms: the effect gives way quickly when the dry
            // signal starts and returns gradually once it stops, rather than jumping back between
            // syllables.
            send.ducking.thresholdDb = -30.0f;
            send.ducking.attackMs = 10.0f;
            send.ducking.releaseMs = 350.0f;
        }
        // Assigning replaces the graph's whole bus list instead of adding to it, so any buses it
        // held before are gone. Both buses are copied in at this point; a later change to the
        // local main or send would not reach the graph.
        g.buses = { main, send };

        graph::Route route;
        // The id is derived from the bus, so "verb" gives "verb-send" and "echo" gives
        // "echo-send". The conversion to juce::String has to come first, since two plain C strings
        // cannot be joined with a plus sign.
        route.id = juce::String (busId) + "-send";
        route.source = graph::SourceKind::bus;
        route.sourceId = "main";
        route.port = graph::Port::postLevel;
        route.destination = busId;
        // As the effect on the send is fully wet, this gain sets how loud it sits against the dry
        // signal, in place of the module's own mix. The reverb's -8 dB is a factor of about 0.40,
        // the shimmer's -10 dB about 0.32 and the echo's -6 dB about 0.50.
        route.gainDb = sendDb;
        // Like the buses, the routes are replaced as a whole, leaving the feed from main to the
        // send as the single entry. A recipe that needs a second send has to build both routes
        // before this assignment, because applying two such functions in turn would keep only the
        // later one's buses and route.
        g.routes = { route };
    };
}

/** Single-effect products: the compressors and levellers. */
std::vector<PresetRecipe> dynamicsProductPresets()
{
    // A row holds id, name, category, summary and then the list of modules, each with its
    // parameter ids and values. A quoted value is a choice by its label, a bare number is a
    // position on the panel, and the same parameter id can differ between modules: ratio is "4:1"
    // for snapcomp but 3.0 for azurelev, and attack is "10 ms" for gluebox but 10.0 for azurelev.
    // Values therefore cannot be carried from one module to another without checking its own
    // scale.
    return {
        { "SNAPCOMP_VOCAL_PRESENCE", "Vocal Presence", "Vocals", "Fast FET control that keeps a lead vocal in front without dulling it.",
          { { "snapcomp", { { "input", -26.0 }, { "output", -25.0 }, { "attack", 3.0 }, { "release", 5.0 }, { "ratio", "4:1" }, { "sidechain-hpf", 100.0 } } } } },
        { "SNAPCOMP_ROOM_SMASH", "Drum Room Smash", "Drums", "All-buttons crush for room mics, blended in parallel under the close kit.",
          { { "snapcomp", { { "input", -12.0 }, { "output", -30.0 }, { "attack", 2.0 }, { "release", 7.0 }, { "ratio", "ALL" }, { "mix", 45.0 } } } } },
        { "SNAPCOMP_BASS_GRIP", "Bass Grip", "Bass", "Even notes and a steady low end for DI or amp bass.",
          { { "snapcomp", { { "input", -30.0 }, { "output", -24.0 }, { "attack", 4.0 }, { "release", 4.0 }, { "ratio", "8:1" } } } } },

        { "GLOWLEV_VOCAL_LEVELLER", "Vocal Leveller", "Vocals", "Smooth optical levelling that rides a vocal like a slow hand on the fader.",
          { { "glowlev", { { "peak-reduction", 45.0 }, { "gain", 40.0 }, { "mode", "COMPRESS" }, { "hf-emphasis", 20.0 } } } } },
        { "GLOWLEV_BASS_SMOOTHER", "Bass Smoother", "Bass", "Limit mode for a bass that sits still under the kick.",
          { { "glowlev", { { "peak-reduction", 50.0 }, { "gain", 42.0 }, { "mode", "LIMIT" } } } } },
        { "GLOWLEV_MIX_BUS_LIFT", "Gentle Mix Bus Lift", "Mix Bus", "A touch of valve levelling blended in for density without pumping.",
          { { "glowlev", { { "peak-reduction", 22.0 }, { "gain", 30.0 }, { "mix", 60.0 } } } } },

        { "STEADYLEV_SPOKEN_WORD", "Spoken Word Leveller", "Voice", "Even level for podcasts and voice-over.",
          { { "steadylev", { { "peak-reduction", 55.0 }, { "gain", 50.0 }, { "hf-contour", 15.0 } } } } },
        { "STEADYLEV_ACOUSTIC_EVEN", "Acoustic Guitar Even", "Guitars", "Tames strummed peaks while keeping the attack.",
          { { "steadylev", { { "peak-reduction", 38.0 }, { "gain", 47.0 }, { "mix", 80.0 } } } } },
        { "STEADYLEV_PAD_TAMER", "Synth Pad Tamer", "Keys", "Holds a swelling pad at one level in the mix.",
          { { "steadylev", { { "peak-reduction", 60.0 }, { "gain", 52.0 }, { "mode", "LIMIT" } } } } },

        { "AZURELEV_VOCAL_SMOOTH", "Vocal Optical Smooth", "Vocals", "Three to one with a programme-dependent release for sung vocals.",
          { { "azurelev", { { "threshold", -24.0 }, { "ratio", 3.0 }, { "attack", 10.0 }, { "release", 0.4 }, { "timing", "MANUAL" }, { "output-volume", 3.0 } } } } },
        { "AZURELEV_DRUM_PARALLEL", "Drum Parallel Squash", "Drums", "Hard optical squash mixed in under the dry kit.",
          { { "azurelev", { { "threshold", -36.0 }, { "ratio", 8.0 }, { "attack", 1.0 }, { "release", 0.15 }, { "parallel", 40.0 }, { "output-volume", 6.0 } } } } },
        { "AZURELEV_MASTER_TOUCH", "Master Bus Touch", "Mastering", "One or two decibels of slow optical control with the lows kept out of the detector.",
          { { "azurelev", { { "threshold", -14.0 }, { "ratio", 2.0 }, { "attack", 30.0 }, { "release", 1.2 }, { "timing", "FIX-MAN" }, { "sidechain-low-cut", "80 Hz" }, { "output-volume", 1.0 } } } } },

        { "GLUEBOX_DRUM_BUS_GLUE", "Drum Bus Glue", "Drums", "Four to one, 10 ms attack: the kit hits together and breathes with the tempo.",
          { { "gluebox", { { "threshold", -8.0 }, { "makeup", 3.0 }, { "attack", "10 ms" }, { "release", "0.3 s" }, { "ratio", "4:1" }, { "sidechain-hp", 60.0 } } } } },
        { "GLUEBOX_MIX_BUS_GLUE", "Mix Bus Glue", "Mix Bus", "Two to one with auto release for a couple of decibels of cohesion on the whole mix.",
          { { "gluebox", { { "threshold", -4.0 }, { "makeup", 1.5 }, { "attack", "30 ms" }, { "release", "AUTO" }, { "ratio", "2:1" }, { "sidechain-hp", 90.0 } } } } },
        { "GLUEBOX_PARALLEL_CRUSH", "Parallel Crush", "Drums", "Fast and hard, blended at a third for weight under the dry drums.",
          { { "gluebox", { { "threshold", -16.0 }, { "makeup", 8.0 }, { "attack", "0.1 ms" }, { "release", "0.1 s" }, { "ratio", "10:1" }, { "mix", 35.0 } } } } },

        { "CLAWCOMP_VOCAL_GRAB", "Vocal Grab", "Vocals", "Firm control that brings a rock vocal forward.",
          { { "clawcomp", { { "input", 6.0 }, { "attack", 4.0 }, { "release", 5.0 }, { "output", 6.0 }, { "ratio", "4:1" } } } } },
        { "CLAWCOMP_DRUM_CRUNCH", "Drum Crunch", "Drums", "Nuke ratio with the second distortion mode, half mixed in, for grit on drums.",
          { { "clawcomp", { { "input", 8.0 }, { "attack", 2.0 }, { "release", 7.0 }, { "output", 5.0 }, { "ratio", "NUKE" }, { "distortion", "Dist 2" }, { "mix", 50.0 } } } } },
        { "CLAWCOMP_BASS_TIGHT", "Bass Tight", "Bass", "Six to one with the detector high-pass so the low notes do not pump.",
          { { "clawcomp", { { "input", 6.5 }, { "attack", 5.0 }, { "release", 4.0 }, { "output", 6.5 }, { "ratio", "6:1" }, { "detector-hp", "ON" } } } } },
    };
}

/** Single-effect products: the harmoniser, ensemble, doubler, limiter, chorus and pitch correction. */
std::vector<PresetRecipe> voiceAndDynamicsProductPresets()
{
    // Voice counts are choices, so they are written as text, "4" and not 4.0. Settings for a
    // further voice carry its number in the id, and the count has to reach that number for the
    // voice to sound. The octave choir asks for "3" voices, then sets voice.2.pitch to -12.0 and
    // voice.3.pitch to 12.0, one octave of twelve semitones down and up. In the fifth and octave
    // pad the unnumbered interval serves the first voice and voice.2.interval the second.
    return {
        { "CHORWELL_THIRDS_ABOVE", "Thirds Above", "Vocals", "One harmony voice a diatonic third above, in C major.",
          { { "chorwell", { { "key", "C" }, { "scale", "Major" }, { "interval", "Third" }, { "voice", "1" }, { "mix", 35.0 } } } } },
        { "CHORWELL_FIFTH_OCTAVE", "Fifth And Octave Pad", "Vocals", "Two voices, a fifth and an octave, spread wide behind the lead.",
          { { "chorwell", { { "interval", "Fifth" }, { "voice", "2" }, { "voice.2.interval", "Octave" }, { "mix", 40.0 } } } } },
        { "CHORWELL_FOUR_PART_CHOIR", "Four-Part Choir", "Vocals", "Four harmony voices for big chorus sections.",
          { { "chorwell", { { "voice", "4" }, { "level", -2.0 }, { "mix", 50.0 } } } } },

        { "THRONGEL_BACKING_STACK", "Backing Vocal Stack", "Vocals", "Four loose voices from one take: an instant backing group.",
          { { "throngel", { { "voice-count", "4" }, { "spread", 80.0 }, { "detune", 10.0 }, { "timing", 25.0 }, { "mix", 45.0 } } } } },
        { "THRONGEL_SUBTLE_DOUBLE", "Subtle Double", "Vocals", "Two voices, close in time and pitch, to thicken a lead.",
          { { "throngel", { { "voice-count", "2" }, { "spread", 60.0 }, { "detune", 6.0 }, { "timing", 15.0 }, { "mix", 30.0 } } } } },
        { "THRONGEL_OCTAVE_CHOIR", "Octave Choir", "Vocals", "Voices an octave below and above for a layered chorus.",
          { { "throngel", { { "voice-count", "3" }, { "voice.2.pitch", -12.0 }, { "voice.3.pitch", 12.0 }, { "mix", 40.0 } } } } },

        { "TWINNET_WIDE_VOCAL_DOUBLE", "Wide Vocal Double", "Vocals", "A double-tracked lead spread left and right.",
          { { "twinnet", { { "amount", 50.0 }, { "detune", 10.0 }, { "delay", 22.0 }, { "width", 100.0 }, { "mix", 45.0 } } } } },
        { "TWINNET_TIGHT_GUITAR_DOUBLE", "Tight Guitar Double", "Guitars", "A tight second guitar take from one performance.",
          { { "twinnet", { { "delay", 12.0 }, { "detune", 5.0 }, { "mix", 50.0 } } } } },
        { "TWINNET_SUBTLE_THICKENER", "Subtle Thickener", "Vocals", "Barely-there doubling for body.",
          { { "twinnet", { { "detune", 4.0 }, { "width", 60.0 }, { "mix", 25.0 } } } } },

        { "BRIMLOCK_STREAMING_MASTER", "Streaming Master -1 dBTP", "Mastering", "True-peak limiting to a -1 dBTP ceiling for streaming delivery.",
          { { "brimlock", { { "threshold", -6.0 }, { "out-ceiling", -1.0 }, { "true-peak", "ON" } } } } },
        { "BRIMLOCK_LOUD_MASTER", "Loud Master", "Mastering", "Heavier limiting with a fast release for loud genres.",
          { { "brimlock", { { "threshold", -10.0 }, { "out-ceiling", -0.3 }, { "release", 50.0 } } } } },
        { "BRIMLOCK_TRANSPARENT_SAFETY", "Transparent Safety", "Mix Bus", "Catches the odd peak and otherwise stays out of the way.",
          { { "brimlock", { { "threshold", -2.0 }, { "out-ceiling", -1.0 }, { "release", 200.0 } } } } },

        { "WOBBLER_CLASSIC_CHORUS", "Classic Chorus", "Modulation", "A warm chorus for clean guitars and keys.",
          { { "wobbler", { { "mode", "CHORUS" }, { "chorus-intensity", 40.0 }, { "mix", 50.0 } } } } },
        { "WOBBLER_SLOW_VIBRATO", "Slow Vibrato", "Modulation", "Slow, deep pitch wobble for a tape-worn feel.",
          { { "wobbler", { { "mode", "VIBRATO" }, { "vibrato-rate", 20.0 }, { "vibrato-depth", 40.0 }, { "mix", 100.0 } } } } },
        { "WOBBLER_WIDE_KEYS", "Wide Keys Chorus", "Keys", "Dry left, wet right: a wide chorus for electric pianos.",
          { { "wobbler", { { "chorus-intensity", 60.0 }, { "stereo-routing", "DRY/WET" } } } } },

        { "TONARA_NATURAL_CORRECTION", "Natural Pitch Correction", "Vocals", "Gentle correction that keeps the singer's slides and vibrato.",
          { { "tonara", { { "hard-natural", 80.0 }, { "amount", 60.0 }, { "mode", "STUDIO" } } } } },
        { "TONARA_HARD_TUNE", "Hard Tune Effect", "Vocals", "Instant snapping to the scale as an audible effect.",
          { { "tonara", { { "hard-natural", 0.0 }, { "amount", 100.0 } } } } },
        { "TONARA_LIVE_STAGE", "Live Stage Tuning", "Vocals", "Low-latency correction for monitoring and live use.",
          { { "tonara", { { "mode", "LIVE" }, { "hard-natural", 60.0 }, { "amount", 80.0 } } } } },
    };
}

/** Single-effect products: saturation, equalisers, preamp, echoes, the valve and de-essing dynamics, air, console and the pitch effect. */
std::vector<PresetRecipe> toneAndSpaceProductPresets()
{
    // The shuntcomp rows set left and right through separate ids, with equal values in each pair;
    // changing only one of them would treat the two sides differently. Frequencies come in two
    // forms: sibilex takes a number in hertz, 6500.0, while stackpre and valveq take a label such
    // as "0.7 kHz" or "60 CPS", which must be spelled as the module lists it. The echoes differ
    // too: bandecho's mode is a number, 3.0, and headrow's head-select is text, "3".
    return {
        { "EMBERLY_WARM_DRIVE", "Warm Drive", "Saturation", "Soft harmonic warmth for vocals and bass.",
          { { "emberly", { { "style", "WARM" }, { "drive", 6.0 }, { "mix", 60.0 } } } } },
        { "EMBERLY_HOT_DRUMS", "Hot Drum Saturation", "Drums", "Hot drive blended in for bite on drums.",
          { { "emberly", { { "style", "HOT" }, { "drive", 12.0 }, { "mix", 40.0 } } } } },
        { "EMBERLY_CONSOLE_GLUE", "Console Glue", "Mix Bus", "Console-style saturation across a bus.",
          { { "emberly", { { "style", "CONSOLE" }, { "drive", 4.0 }, { "mix", 100.0 }, { "output", -2.0 } } } } },

        { "VALVEQ_KICK_THUMP", "Kick Low Thump", "Drums", "Boost and cut at 60 cycles together: a tight low-end thump.",
          { { "valveq", { { "low-boost", 5.0 }, { "low-atten", 3.0 }, { "low-frequency", "60 CPS" } } } } },
        { "VALVEQ_VOCAL_AIR", "Vocal Top Lift", "Vocals", "A broad lift at 12 kHz for an open top end.",
          { { "valveq", { { "high-boost", 4.0 }, { "high-frequency", "12 KCS" }, { "bandwidth", 6.0 } } } } },
        { "VALVEQ_MIX_BUS_SHEEN", "Mix Bus Sheen", "Mix Bus", "A little weight at 30 cycles and sheen at 16 kHz.",
          { { "valveq", { { "low-boost", 2.0 }, { "low-frequency", "30 CPS" }, { "high-boost", 2.0 }, { "high-frequency", "16 KCS" } } } } },

        { "STACKPRE_VOCAL_WARMTH", "Vocal Preamp Warmth", "Vocals", "Preamp colour, low cut at 80 Hz and a gentle top lift.",
          { { "stackpre", { { "input-gain", "+5 dB" }, { "high-pass", "80 Hz" }, { "low-frequency", "110 Hz" }, { "low-gain", 2.0 }, { "high-gain", 3.0 } } } } },
        { "STACKPRE_BASS_DI_PUNCH", "Bass DI Punch", "Bass", "Low weight at 60 Hz and growl at 700 Hz for a DI bass.",
          { { "stackpre", { { "low-frequency", "60 Hz" }, { "low-gain", 4.0 }, { "mid-frequency", "0.7 kHz" }, { "mid-gain", 3.0 } } } } },
        { "STACKPRE_OVERHEAD_BITE", "Drum Overhead Bite", "Drums", "High-passed overheads with presence at 3.2 kHz.",
          { { "stackpre", { { "high-pass", "160 Hz" }, { "mid-frequency", "3.2 kHz" }, { "mid-gain", 3.0 }, { "high-gain", 2.0 } } } } },

        { "BANDECHO_TAPE_SLAP", "Tape Slap", "Delay", "One short tape repeat for rockabilly vocals and guitars.",
          { { "bandecho", { { "mode", 0.0 }, { "repeat-rate", 20.0 }, { "intensity", 10.0 }, { "echo-volume", 40.0 }, { "reverb-volume", 0.0 } } } } },
        { "BANDECHO_MULTI_HEAD_DUB", "Multi-Head Dub", "Delay", "Two heads, long regenerating repeats and a little spring for dub throws.",
          { { "bandecho", { { "mode", 3.0 }, { "intensity", 65.0 }, { "echo-volume", 50.0 }, { "reverb-volume", 20.0 } } } } },
        { "BANDECHO_SPRING_AMBIENCE", "Spring Ambience", "Reverb", "Heads with the spring for a small, lively space.",
          { { "bandecho", { { "mode", 4.0 }, { "intensity", 20.0 }, { "echo-volume", 25.0 }, { "reverb-volume", 40.0 } } } } },

        { "SHUNTCOMP_VOCAL_TUBE", "Vocal Tube Comp", "Vocals", "Valve compression with a medium release for a full vocal.",
          { { "shuntcomp", { { "threshold-l", 40.0 }, { "threshold-r", 40.0 }, { "attack-l", 40.0 }, { "attack-r", 40.0 }, { "output-l", 4.0 }, { "output-r", 4.0 } } } } },
        { "SHUNTCOMP_MIX_BUS_WARMTH", "Mix Bus Warmth", "Mix Bus", "Linked detectors with the high-pass for gentle programme compression.",
          { { "shuntcomp", { { "threshold-l", 25.0 }, { "threshold-r", 25.0 }, { "release-l", 60.0 }, { "release-r", 60.0 }, { "output-l", 2.0 }, { "output-r", 2.0 }, { "detector-link", "Link HPF" } } } } },
        { "SHUNTCOMP_DRUM_SQUEEZE", "Drum Bus Squeeze", "Drums", "Deeper squeeze mixed in at sixty percent.",
          { { "shuntcomp", { { "threshold-l", 60.0 }, { "threshold-r", 60.0 }, { "attack-l", 30.0 }, { "attack-r", 30.0 }, { "output-l", 6.0 }, { "output-r", 6.0 }, { "mix", 60.0 } } } } },

        { "SIBILEX_VOCAL_DEESS", "Vocal De-Ess", "Vocals", "Split-band de-essing around 6.5 kHz for a bright vocal.",
          { { "sibilex", { { "sensitivity", 55.0 }, { "sibilance", -8.0 }, { "band-mode", "SPLIT" }, { "frequency", 6500.0 } } } } },
        { "SIBILEX_GENTLE_DEESS", "Gentle De-Ess", "Vocals", "Light reduction of esses without lisping.",
          { { "sibilex", { { "sensitivity", 40.0 }, { "sibilance", -4.0 } } } } },
        { "SIBILEX_CYMBAL_TAMER", "Cymbal Tamer", "Drums", "Wide-band reduction of harsh cymbal wash around 9 kHz.",
          { { "sibilex", { { "frequency", 9000.0 }, { "sibilance", -6.0 }, { "band-mode", "WIDE" } } } } },

        { "HEADROW_SLAPBACK", "Slapback", "Delay", "A single head for a short slap on vocals.",
          { { "headrow", { { "head-select", "1" }, { "delay", 20.0 }, { "feedback", 10.0 }, { "echo-level", 40.0 }, { "reverb-level", 0.0 } } } } },
        { "HEADROW_DUB_ECHO", "Dub Echo", "Delay", "High feedback on the third head for long dub repeats.",
          { { "headrow", { { "head-select", "3" }, { "feedback", 65.0 }, { "echo-level", 50.0 }, { "reverb-level", 20.0 } } } } },
        { "HEADROW_SPRING_REVERB", "Spring Reverb", "Reverb", "The spring alone, for guitars and drums.",
          { { "headrow", { { "head-select", "REVERB" }, { "reverb-level", 40.0 } } } } },

        { "LOFTER_VOCAL_AIR", "Vocal Air", "Vocals", "Mid and high air bands for a breathy, present vocal.",
          { { "lofter", { { "mid-air", 30.0 }, { "high-air", 40.0 } } } } },
        { "LOFTER_MIX_BUS_SPARKLE", "Mix Bus Sparkle", "Mix Bus", "A linked high-air lift across the mix.",
          { { "lofter", { { "high-air", 25.0 }, { "link", "ON" } } } } },
        { "LOFTER_ACOUSTIC_SHINE", "Acoustic Shine", "Guitars", "Mid air for string detail on acoustic guitars.",
          { { "lofter", { { "mid-air", 40.0 }, { "high-air", 20.0 } } } } },

        { "SUMLINE_GRAPHITE_BUS", "Graphite Bus Glue", "Mix Bus", "Console summing with gentle drive.",
          { { "sumline", { { "console", "GRAPHITE" }, { "drive", 4.0 } } } } },
        { "SUMLINE_IVORY_WARM", "Ivory Warm Sum", "Mix Bus", "Warmer console colour for a mix bus.",
          { { "sumline", { { "console", "IVORY" }, { "drive", 6.0 } } } } },
        { "SUMLINE_AMBER_DRIVE", "Amber Drive", "Drums", "A driven console bus for drums, trimmed back down.",
          { { "sumline", { { "console", "AMBER" }, { "drive", 9.0 }, { "trim", -3.0 } } } } },

        { "NETHER_UNDERWORLD_VOCAL", "Underworld Vocal", "Special FX", "Dark pitched layers under a vocal for a menacing feature line.",
          { { "nether", { { "preset", "Underworld" }, { "mix", 30.0 } } } } },
        { "NETHER_PHANTOM_PAD", "Phantom Pad Wash", "Special FX", "Turns a sustained part into a haunted pad.",
          { { "nether", { { "preset", "Phantom Pad" }, { "mix", 45.0 } } } } },
        { "NETHER_LOW_DREAD", "Low Dread Drone", "Special FX", "A low drone bed for sound design and intros.",
          { { "nether", { { "preset", "Low Dread" }, { "mix", 50.0 } } } } },
    };
}

/** Open-rack chains. */
std::vector<PresetRecipe> openRackChainPresets()
{
    // These rows hold several modules, listed in the order in which the summary names the stages.
    // Where a chain uses a send, the effect entry has the bus id as its third member and the row
    // ends with a sendBus call naming the same bus. Such an effect is set to mix 100.0, because
    // the dry signal already runs through main and a lower mix would add it a second time. The
    // vocal chain has no send, so its plexhall stays in line at mix 16.0.
    return {
        { "CHAIN_VOCAL", "Vocal Chain", "Chains", "FET peak control, optical levelling and a short vocal plate.",
          { { "snapcomp", { { "input", -28.0 }, { "output", -25.0 }, { "attack", 3.0 }, { "ratio", "4:1" }, { "sidechain-hpf", 100.0 } } },
            { "glowlev", { { "peak-reduction", 35.0 }, { "gain", 35.0 } } },
            { "plexhall", { { "program", "Vocal Plate" }, { "decay", 1.4 }, { "pre-delay", 25.0 }, { "mix", 16.0 } } } } },
        { "CHAIN_DRUM_BUS", "Drum Bus", "Chains", "Parallel crunch into bus glue: punch and weight for a full kit.",
          { { "clawcomp", { { "input", 7.0 }, { "attack", 3.0 }, { "release", 6.0 }, { "ratio", "10:1" }, { "mix", 35.0 } } },
            { "gluebox", { { "threshold", -8.0 }, { "makeup", 2.0 }, { "attack", "10 ms" }, { "release", "0.3 s" }, { "ratio", "4:1" } } } } },
        { "CHAIN_MIX_BUS", "Mix Bus", "Chains", "Two to one glue and a slow optical touch across the whole mix.",
          { { "gluebox", { { "threshold", -4.0 }, { "makeup", 1.0 }, { "attack", "30 ms" }, { "release", "AUTO" }, { "ratio", "2:1" }, { "sidechain-hp", 90.0 } } },
            { "azurelev", { { "threshold", -12.0 }, { "ratio", 2.0 }, { "attack", 30.0 }, { "release", 1.0 }, { "sidechain-low-cut", "80 Hz" } } } } },
        { "CHAIN_MASTERING", "Mastering", "Chains", "Gentle glue, air and a true-peak limiter at -1 dBTP.",
          { { "gluebox", { { "threshold", -3.0 }, { "attack", "30 ms" }, { "release", "AUTO" }, { "ratio", "1.5:1" } } },
            { "lofter", { { "high-air", 15.0 }, { "link", "ON" } } },
            { "brimlock", { { "threshold", -4.0 }, { "out-ceiling", -1.0 }, { "true-peak", "ON" } } } } },
        { "CHAIN_DUCKED_VOCAL_VERB", "Ducked Vocal Reverb Send", "Chains", "A hall on a send that ducks under the dry vocal and blooms in the gaps.",
          { { "snapcomp", { { "input", -28.0 }, { "output", -25.0 }, { "attack", 3.0 }, { "ratio", "4:1" } } },
            { "glowlev", { { "peak-reduction", 35.0 }, { "gain", 35.0 } } },
            { "plexhall", { { "program", "Large Hall B" }, { "decay", 2.8 }, { "pre-delay", 40.0 }, { "mix", 100.0 }, { "wet-low-cut", 200.0 } }, "verb" } },
          sendBus ("verb", -8.0f, true) },
        { "CHAIN_SHIMMER_PAD_SEND", "Shimmer Pad Send", "Chains", "An ensemble on the source and an octave shimmer on a send.",
          { { "throngel", { { "voice-count", "3" }, { "mix", 35.0 } } },
            { "glimmer", { { "mix", 100.0 }, { "shimmer", "ON" }, { "end", 5000.0 }, { "sparkle", 40.0 } }, "shimmer" } },
          sendBus ("shimmer", -10.0f, false) },
        { "CHAIN_BASS", "Bass Chain", "Chains", "FET grip then a solid-state leveller for an even, forward bass.",
          { { "snapcomp", { { "input", -30.0 }, { "output", -24.0 }, { "attack", 4.0 }, { "ratio", "8:1" } } },
            { "steadylev", { { "peak-reduction", 40.0 }, { "gain", 48.0 } } } } },
        { "CHAIN_BACKING_VOCALS", "Backing Vocals", "Chains", "Stacked voices, a third above and a chamber to sit them behind the lead.",
          { { "throngel", { { "voice-count", "4" }, { "spread", 85.0 }, { "mix", 50.0 } } },
            { "chorwell", { { "interval", "Third" }, { "voice", "1" }, { "mix", 30.0 } } },
            { "plexhall", { { "program", "Chamber" }, { "decay", 1.6 }, { "mix", 20.0 } } } } },
        { "CHAIN_ACOUSTIC_GUITAR", "Acoustic Guitar", "Chains", "Preamp colour, optical control and a light chorus.",
          { { "stackpre", { { "high-pass", "80 Hz" }, { "mid-frequency", "3.2 kHz" }, { "mid-gain", 2.0 } } },
            { "azurelev", { { "threshold", -20.0 }, { "ratio", 3.0 } } },
            { "wobbler", { { "chorus-intensity", 25.0 }, { "mix", 30.0 } } } } },
        { "CHAIN_TAPE_ECHO_THROW", "Tape Echo Throw", "Chains", "A ducked tape echo on a send: repeats only between the phrases.",
          { { "glowlev", { { "peak-reduction", 30.0 }, { "gain", 32.0 } } },
            { "headrow", { { "head-select", "3" }, { "feedback", 45.0 }, { "mix", 100.0 } }, "echo" } },
          sendBus ("echo", -6.0f, true, 12.0f) },
    };
}

/** The Kilnset bank. */
std::vector<PresetRecipe> kilnsetPresets()
{
    // Each row here pairs two modules in line, with no send graph. That is why the glowing vocal
    // keeps glimmer at mix 18.0, leaving most of the dry voice, where the shimmer pad chain runs
    // the same module at 100.0 on its own bus.
    return {
        { "KILNSET_DRUM_FORGE", "Drum Forge", "Kilnset", "Crunch compression into hot saturation for aggressive drums.",
          { { "clawcomp", { { "input", 8.0 }, { "ratio", "20:1" }, { "mix", 40.0 } } },
            { "emberly", { { "style", "HOT" }, { "drive", 8.0 }, { "mix", 50.0 } } } } },
        { "KILNSET_GLOWING_VOCAL", "Glowing Vocal", "Kilnset", "A levelled vocal with a soft shimmer tail.",
          { { "glowlev", { { "peak-reduction", 40.0 }, { "gain", 38.0 } } },
            { "glimmer", { { "mix", 18.0 }, { "shimmer", "ON" } } } } },
        { "KILNSET_WIDE_STACK", "Wide Stack", "Kilnset", "Ensemble voices and a doubler for very wide backing parts.",
          { { "throngel", { { "voice-count", "4" }, { "spread", 100.0 } } },
            { "twinnet", { { "width", 100.0 }, { "mix", 40.0 } } } } },
        { "KILNSET_HOT_BUS", "Hot Bus", "Kilnset", "Glue and a driven console for a dense, forward mix bus.",
          { { "gluebox", { { "threshold", -6.0 }, { "ratio", "4:1" }, { "attack", "10 ms" } } },
            { "sumline", { { "console", "AMBER" }, { "drive", 6.0 }, { "trim", -2.0 } } } } },
    };
}
} // namespace

// Callers share one vector and get a reference that stays valid until the program's static objects
// are destroyed. It is const, so code that wants to change a recipe has to copy it first.
const std::vector<PresetRecipe>& factoryBank()
{
    // The lambda is called on the spot to fill the static, which happens on the first call to
    // factoryBank and not at program start. The language guarantees that this runs once even when
    // several threads arrive together; the others wait until it is done. If building throws, the
    // static stays unset and the next call tries again.
    static const std::vector<PresetRecipe> bank = [] {
        std::vector<PresetRecipe> all;
        // The braces hold function names, which become pointers; they must share one signature for
        // the list's type to be deduced. The order here is the order of the bank: 18 dynamics rows
        // come first, then 18, 30, 10 and 4, so 80 in all, with the open-rack chains starting at
        // index 66. A new section function takes effect only when it is added to this list.
        for (auto section : { dynamicsProductPresets, voiceAndDynamicsProductPresets, toneAndSpaceProductPresets,
                              openRackChainPresets, kilnsetPresets })
        {
            // The result is held in a local that is not const, so that the next line can move out
            // of it. It is discarded at the end of each pass, and nobody sees its emptied rows.
            auto presets = section();
            // Move iterators let the rows hand over their contents instead of duplicating each
            // module and parameter list. Appending at the end keeps the order inside a section.
            // Ids are not compared, so two rows with the same id would both end up in the bank.
            all.insert (all.end(), std::make_move_iterator (presets.begin()), std::make_move_iterator (presets.end()));
        }
        return all;
    }();
    return bank;
}
} // namespace vantor::presets
