/*
 * Looks selectors up by Tag with a linear scan of the eleven-entry table; byTag goes through
 * positionOf, so both throw alike.
 */
#include "settings/selectors.h"

#include <stdexcept>
#include <string>

namespace Selectors {

const Selector &byTag(int tag)
{
    return All[positionOf(tag)];
}

int positionOf(int tag)
{
    for (int position = 0; position < Count; ++position) {
        if (All[position].tag == tag)
            return position;
    }
    throw std::invalid_argument("No option table for selector tag " + std::to_string(tag));
}

} // namespace Selectors
