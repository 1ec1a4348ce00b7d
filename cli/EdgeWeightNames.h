#pragma once

#include <optional>
#include <string>

// The command line's names for the random-walks edge weights. The stored type
// numbers are fixed by session files: 1 weighs colour distance alone, 2 mixes
// the colour prior's distance in.
inline std::optional<int> EdgeWeightTypeFromName(const std::string& name)
{
    if (name == "color")
        return 1;
    if (name == "color-and-prior")
        return 2;
    return std::nullopt;
}

// Why a name is refused. "color-only" once selected the weight with the prior
// in it, so it is turned away with the new names instead of silently changing meaning.
inline std::string EdgeWeightNameError(const std::string& name)
{
    std::string message = "--edge-weight " + name + " is not a known edge weight";
    if (name == "color-only")
        message += " (the name is no longer used)";
    return message + "; use --edge-weight color (colour distance only) or --edge-weight color-and-prior "
                     "(colour distance and the colour prior)";
}
