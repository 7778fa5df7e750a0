#pragma once

#include <lv2/core/lv2.h>

#include <cstring>

// The data of the host feature with this URI, or nullptr if the host does not offer it.
template <typename T> T* lv2FeatureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return static_cast<T*> ((*f)->data);

    return nullptr;
}
