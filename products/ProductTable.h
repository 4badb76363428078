#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vantor
{
/** What makes one deliverable a product: everything else is shared by all of them. */
struct ProductIdentity
{
    std::string_view typeId;      // empty for the open rack
    std::string_view displayName; // empty for the open rack
    double panelAspect;           // width / height of the module panel; 0 for the open rack
    std::string_view pluginCode;  // four characters, distinct per product
    std::string_view vst3Category; // what hosts file the product under, "Fx" first
};

inline constexpr std::string_view makerCode = "Qnwk";

constexpr std::uint32_t fourCharCode (std::string_view code) noexcept
{
    return (std::uint32_t (std::uint8_t (code[0])) << 24) | (std::uint32_t (std::uint8_t (code[1])) << 16)
         | (std::uint32_t (std::uint8_t (code[2])) << 8) | std::uint32_t (std::uint8_t (code[3]));
}

// The build reads this table too (products/CMakeLists.txt): keep one row per line in this exact form.
// clang-format off
inline constexpr std::array<ProductIdentity, 23> productIdentities { {
    { "chorwell",  "Chorwell",  768.0 / 91.0,  "Chwl", "Fx|Pitch Shift"  },
    { "gluebox",   "Gluebox",   768.0 / 104.0, "Glbx", "Fx|Dynamics"     },
    { "twinnet",   "Twinnet",   768.0 / 96.0,  "Twnt", "Fx|Modulation"   },
    { "brimlock",  "Brimlock",  768.0 / 108.0, "Brlk", "Fx|Dynamics"     },
    { "wobbler",   "Wobbler",   768.0 / 96.0,  "Wblr", "Fx|Modulation"   },
    { "tonara",    "Tonara",    768.0 / 112.0, "Tnra", "Fx|Pitch Shift"  },
    { "clawcomp",  "Clawcomp",  768.0 / 104.0, "Clwc", "Fx|Dynamics"     },
    { "emberly",   "Emberly",   768.0 / 96.0,  "Embr", "Fx|Distortion"   },
    { "valveq",    "Valveq",    768.0 / 120.0, "Vlvq", "Fx|EQ"           },
    { "throngel",  "Throngel",  768.0 / 100.0, "Thrg", "Fx|Modulation"   },
    { "stackpre",  "Stackpre",  768.0 / 120.0, "Stkp", "Fx|Distortion"   },
    { "headrow",   "Headrow",   768.0 / 112.0, "Hdrw", "Fx|Delay"        },
    { "shuntcomp", "Shuntcomp", 768.0 / 104.0, "Shnt", "Fx|Dynamics"     },
    { "sibilex",   "Sibilex",   768.0 / 96.0,  "Sblx", "Fx|Dynamics"     },
    { "snapcomp",  "Snapcomp",  768.0 / 104.0, "Snpc", "Fx|Dynamics"     },
    { "glowlev",   "Glowlev",   768.0 / 96.0,  "Glwl", "Fx|Dynamics"     },
    { "bandecho",  "Bandecho",  768.0 / 130.0, "Bnde", "Fx|Delay"        },
    { "azurelev",  "Azurelev",  768.0 / 100.0, "Azrl", "Fx|Dynamics"     },
    { "steadylev", "Steadylev", 768.0 / 96.0,  "Stdl", "Fx|Dynamics"     },
    { "lofter",    "Lofter",    768.0 / 86.0,  "Lftr", "Fx|EQ"           },
    { "sumline",   "Sumline",   768.0 / 96.0,  "Smln", "Fx|Distortion"   },
    { "nether",    "Nether",    768.0 / 120.0, "Nthr", "Fx|Pitch Shift"  },
    { "",          "",          0.0,           "Vntr", "Fx"              },
} };
// clang-format on

/** The open rack's bundle and host name. */
inline constexpr std::string_view openRackName = "Hamper";
} // namespace vantor
