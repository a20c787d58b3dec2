#pragma once

// The real desktop backend: GTK 3 windows, each holding a WebKitGTK 4.1 view of our packaged pages.

#include <memory>

namespace velkar::framework::detail {
class Backend;
}

namespace velkar::framework::gtk {

std::shared_ptr<detail::Backend> make_gtk_backend();

}
