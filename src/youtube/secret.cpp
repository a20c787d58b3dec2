/*
 * Clears strings with sodium_memzero, which compilers do not optimise away.
 */
#include "youtube/secret.h"

#include <sodium.h>

namespace velkar::youtube {

void wipe(std::string& text)
{
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
}

}
