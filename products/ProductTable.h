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
    { "chorwell",  "Chorwell",  768.0 / 91.0,  "Chwl" },
    { "gluebox",   "Gluebox",   768.0 / 104.0, "Glbx" },
    { "twinnet",   "Twinnet",   768.0 / 96.0,  "Twnt" },
    { "brimlock",  "Brimlock",  768.0 / 108.0, "Brlk" },
    { "wobbler",   "Wobbler",   768.0 / 96.0,  "Wblr" },
    { "tonara",    "Tonara",    768.0 / 112.0, "Tnra" },
    { "clawcomp",  "Clawcomp",  768.0 / 104.0, "Clwc" },
    { "emberly",   "Emberly",   768.0 / 96.0,  "Embr" },
    { "valveq",    "Valveq",    768.0 / 120.0, "Vlvq" },
    { "throngel",  "Throngel",  768.0 / 100.0, "Thrg" },
    { "stackpre",  "Stackpre",  768.0 / 120.0, "Stkp" },
    { "headrow",   "Headrow",   768.0 / 112.0, "Hdrw" },
    { "shuntcomp", "Shuntcomp", 768.0 / 104.0, "Shnt" },
    { "sibilex",   "Sibilex",   768.0 / 96.0,  "Sblx" },
    { "snapcomp",  "Snapcomp",  768.0 / 104.0, "Snpc" },
    { "glowlev",   "Glowlev",   768.0 / 96.0,  "Glwl" },
    { "bandecho",  "Bandecho",  768.0 / 130.0, "Bnde" },
    { "azurelev",  "Azurelev",  768.0 / 100.0, "Azrl" },
    { "steadylev", "Steadylev", 768.0 / 96.0,  "Stdl" },
    { "lofter",    "Lofter",    768.0 / 86.0,  "Lftr" },
    { "sumline",   "Sumline",   768.0 / 96.0,  "Smln" },
    { "nether",    "Nether",    768.0 / 120.0, "Nthr" },
    { "",          "",          0.0,           "Vntr" },
} };
// clang-format on

/** The open rack's bundle and host name. */
inline constexpr std::string_view openRackName = "Hamper";
} // namespace vantor
