#include "lib.h"

#include "core/fatal.h"

namespace velkar {

int run(int, char**)
{
    install_terminate_handler();
    return 0;
}

}
