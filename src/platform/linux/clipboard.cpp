#include "platform/clipboard.h"

#include "platform/shell.h"

#include <gtk/gtk.h>

#include <string>

namespace velkar::platform {

namespace {

    enum Target : guint { URI_LIST = 1, GNOME_COPIED = 2, PLAIN_TEXT = 3 };

    struct Offer {
        std::string uri_list;     // "file:///a\r\nfile:///b\r\n"
        std::string gnome_copied; // "copy\nfile:///a\nfile:///b"
        std::string plain;        // "file:///a\nfile:///b"
    };

    void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data)
    {
        auto const* offer = static_cast<Offer const*>(data);
        std::string const* text = info == URI_LIST ? &offer->uri_list : info == GNOME_COPIED ? &offer->gnome_copied : &offer->plain;
        if (info == PLAIN_TEXT) {
            gtk_selection_data_set_text(selection, text->c_str(), static_cast<gint>(text->size()));
            return;
        }
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
            reinterpret_cast<guchar const*>(text->data()), static_cast<gint>(text->size()));
    }

    void release(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

}

Result<void> set_clipboard_files(std::vector<std::filesystem::path> const& files)
{
    auto* offer = new Offer;
    offer->gnome_copied = "copy";
    for (auto const& file : files) {
        auto uri = file_uri(std::filesystem::absolute(file));
        offer->uri_list += uri + "\r\n";
        offer->gnome_copied += "\n" + uri;
        offer->plain += (offer->plain.empty() ? "" : "\n") + uri;
    }
    GtkTargetEntry const targets[] = {
        { const_cast<gchar*>("text/uri-list"), 0, URI_LIST },
        { const_cast<gchar*>("x-special/gnome-copied-files"), 0, GNOME_COPIED },
        { const_cast<gchar*>("UTF8_STRING"), 0, PLAIN_TEXT },
        { const_cast<gchar*>("text/plain;charset=utf-8"), 0, PLAIN_TEXT },
        { const_cast<gchar*>("text/plain"), 0, PLAIN_TEXT },
    };
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard
        || !gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), provide, release, offer)) {
        delete offer;
        return fail(AppError::invalid("Não foi possível copiar o arquivo para a área de transferência."));
    }
    // A clipboard manager, where one runs, keeps the files after the program ends.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
}

}
