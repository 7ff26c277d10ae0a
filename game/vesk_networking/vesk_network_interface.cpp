// See vesk_network_interface.h.

#include "vesk_networking/vesk_network_interface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitmap_dialogs/bitmap_dialogs.h"
#include "bitmap_dialogs/button_control.h"
#include "bitmap_dialogs/color_picker_control.h"
#include "bitmap_dialogs/edittext_control.h"
#include "bitmap_dialogs/icon_popup_control.h"
#include "bitmap_dialogs/static_text_control.h"
#include "bitmap_dialogs/list_control.h"
#include "bitmap_dialogs/radio_control.h"
#include "bitmap_dialogs/string_list_control.h"
#include "bitmap_drawing.h"
#include "bitmap_text.h"
#include "cseries/cstrings.h"
#include "cseries/log.h"
#include "game_states.h"
#include "cseries/tags.h"
#include "input/keyboard.h"
#include "lobby_procedures.h"
#include "game_records.h"
#include "networking/connection_manager.h"
#include "networking/net_config_tokens.h"
#include "plugin_components.h"
#include "networking/tcp_module.h"
#include "screen.h"
#include "shapes.h"
#include "tag_files/tag_files.h"
#include "uber/uber.h"
#include "vesk.h"
#include "vesk/string_lists.h"
#include "vesk_networking/netgame_autohost_dialog.h"
#include "vesk_networking/network.h"
#include "vesk_networking/network_packets.h"
#include "vesk_networking/network_server.h"
#include "vesk_networking/networking_preferences.h"
#include "vesk_networking/vesk_networking.h"
#include "vesk_networking/web_links.h"

// Limits, sizes and string indexes for the create-or-join dialog; each indexed string is looked up
// through the list named where it is used.
enum
{
    // At most this many found games are kept: game_callback ignores announcements past it, so the
    // list and the found array never pass this count.
    MAXIMUM_FOUND_GAMES = 64,
    // text_row_draw_proc copies at most MAXIMUM_TEXT_ROW_SIZE - 1 bytes of a row and keeps the
    // last byte for the terminator.
    MAXIMUM_TEXT_ROW_SIZE = 64, // a protocol's or a found game's name with its terminator
    // The size of the failure texts that create_game and join_game fill, and of last_join_failure,
    // which keeps a copy of one of them.
    FAILURE_TEXT_SIZE = 512,
    _networking_string_error_button = 14,
    _networking_string_create_failed = 26,
    _networking_string_configuration_failed = 27,
    _join_title_string = 1, // of 'inni'
};

// One row of the found-games list: the library's host id, used to find the row again on a delete
// and to bind the join, and the name as found_game_display_name made it for showing.
struct found_game
{
    NMHostID id;
    char name[CREATE_OR_JOIN_NAME_SIZE];
};

// State shared by the networking dialogs of this file during one modal run. The scripted player
// and the stop procedure drive network_modal_dialog; the remaining fields belong to
// create_or_join_game and its pass.
static struct
{
    network_dialog_script_procedure script;
    void *script_context;
    // The item the script pressed during the current run; network_modal_dialog resets it to NONE
    // at each run's start and returns it when the run ended without a hit.
    int16_t scripted_item;
    bool (*stop_modal_run)(void); // network_modal_dialog's `stop`
    bool autohost_on;
    // The rows of the list of found games, in row order.
    int32_t found_count;
    // found[i] always describes listbox row i: game_callback adds, deletes and clears both
    // together. A row index read from the list may therefore index this array once it is checked
    // against found_count.
    found_game found[MAXIMUM_FOUND_GAMES];
    // The dialog's pass: the library's game and the enumeration to pump.
    net_game_data *game;
    // The enumeration's configuration for the current pass, null between passes; join_from_dialog
    // binds it to a found host and joins through it.
    ProtocolConfig *enumeration;
    // The protocol that refresh_accept_button hands to should_enable_create_join_button, set once
    // per create_or_join_game.
    uint32_t protocol;
    // Set by show_mode; it decides whether Accept creates or joins, and which test enables the
    // button.
    bool creating;
    // Only join_with_password_retry writes this buffer; create_or_join_game empties it on entry.
    char last_join_failure[FAILURE_TEXT_SIZE]; // the last create or join's failure
} network_interface_globals;

// Returns the buffer itself, so its text changes with the next failed join; it is empty when the
// last create_or_join_game saw no failed join.
const char *last_create_or_join_failure(void) { return network_interface_globals.last_join_failure; }

// ---- text helpers ------------------------------------------------------------------------

bool replace_keyword(char *configuration, size_t size, const char *keyword, const char *value)
{
    // Null arguments and a zero size are refused. Whenever false is returned the configuration is
    // left exactly as it was, because the result is built locally and copied back only at the end.
    if (!configuration || !keyword || !value || size == 0) return false;
    // Tokenizing writes terminators into the text, so the work is done on a copy; a configuration
    // longer than the local buffer is cut here.
    char copy[MAXIMUM_PROTOCOL_CONFIGURATION_LENGTH];
    strlcpy(copy, configuration, sizeof(copy));
    char result[MAXIMUM_PROTOCOL_CONFIGURATION_LENGTH];
    size_t used = 0;
    const size_t keyword_length = strlen(keyword);
    // The result must fit both the caller's buffer and the local one, whichever is smaller.
    const size_t room = size < sizeof(result) ? size : sizeof(result);
    bool first = true;
    // The configuration is a run of tab-separated tokens. Each pass takes one token, ends it at
    // its tab and points next past it; next is null after the last token.
    for (char *token = copy, *next; token; token = next)
    {
        next = strchr(token, '\t');
        if (next) *next++ = '\0';
        char piece[MAXIMUM_PROTOCOL_CONFIGURATION_LENGTH];
        // A token matches when it begins with the keyword, so for value "5000" the token
        // "IPport=3453" becomes "IPport=5000". Every matching token is rewritten. When no token
        // starts with the keyword the text stays unchanged, since the keyword is never appended.
        // An empty keyword matches nothing.
        if (keyword_length && !strncmp(token, keyword, keyword_length))
            snprintf(piece, sizeof(piece), "%s=%s", keyword, value);
        else
            strlcpy(piece, token, sizeof(piece));
        // A piece costs its own length plus one separating tab after the first piece, and the
        // extra 1 in the test keeps room for the terminator. Example: with room 16 and "a=1"
        // already used (3 bytes), the piece "b=22" needs 3 + 5 + 1 = 9, so it fits.
        const size_t length = strlen(piece) + (first ? 0 : 1);
        if (used + length + 1 > room) return false;
        if (!first) result[used++] = '\t';
        memcpy(result + used, piece, strlen(piece));
        used += strlen(piece);
        first = false;
    }
    result[used] = '\0';
    // The copy back includes the terminator, which is why it is used + 1 bytes.
    memcpy(configuration, result, used + 1);
    return true;
}

// Splits "HOST" or "HOST:PORT" at the last colon. "relay:2302" gives host "relay" and port 2302,
// while "a:b:7" gives host "a:b" and port 7. Host and port are written only when everything
// checks.
bool parse_host_and_port(const char *text, uint16_t default_port, char *host, size_t host_size, uint16_t *port)
{
    if (!text || !host || host_size == 0 || !port) return false;
    const char *colon = strrchr(text, ':');
    const size_t host_length = colon ? (size_t)(colon - text) : strlen(text);
    // An empty host (":80") or a host that would not fit in the buffer with its terminator is
    // refused.
    if (host_length == 0 || host_length >= host_size) return false;
    uint32_t number = default_port;
    if (colon)
    {
        const char *digits = colon + 1;
        // After a colon there must be one to five digits, so "relay:" and "relay:123456" fail. The
        // range test below then refuses "0" and anything above 65535, such as "70000".
        if (!*digits || strlen(digits) > 5) return false;
        number = 0;
        for (const char *p = digits; *p; ++p)
        {
            if (*p < '0' || *p > '9') return false;
            number = number * 10 + (uint32_t)(*p - '0');
        }
        if (number < 1 || number > 65535) return false;
    }
    // Any byte at or below space in the host part (spaces and control bytes) refuses the whole
    // text; bytes above space pass. The check runs before anything is written.
    for (size_t i = 0; i < host_length; ++i)
        if ((unsigned char)text[i] <= ' ') return false;
    memcpy(host, text, host_length);
    host[host_length] = '\0';
    *port = (uint16_t)number;
    return true;
}

bool parse_join_address(const char *text, char *host, size_t host_size, uint16_t *port)
{
    // A text without a colon joins on DEFAULT_JOIN_PORT.
    return parse_host_and_port(text, DEFAULT_JOIN_PORT, host, host_size, port);
}

// ---- the scripted player -------------------------------------------------------------------

void set_network_dialog_script(network_dialog_script_procedure procedure, void *context)
{
    // A null procedure turns the script off; network_dialog_script_item then answers NONE.
    network_interface_globals.script = procedure;
    network_interface_globals.script_context = context;
}

// Asked on every idle pass of a networking modal run; any answer other than NONE ends the run as
// if that item had been pressed.
int16_t network_dialog_script_item(dialog_data *dialog)
{
    if (!network_interface_globals.script) return NONE;
    return network_interface_globals.script(dialog, network_interface_globals.script_context);
}

uint16_t networking_dialog_flags(void)
{
    // Every networking dialog gets a bevel; it is centered only once the active screen has been
    // initialized.
    return (uint16_t)(_dialog_has_bevel_flag | (active_screen.screen_initialized ? _dialog_is_centered_flag : 0));
}

// True only after create_from_dialog both created and joined an autohosted game; a plain create
// and any failure clear it.
bool create_or_join_autohost_on(void) { return network_interface_globals.autohost_on; }

// ---- the dialog's pieces ---------------------------------------------------------------------

static const char *create_or_join_string(int16_t index, const char *fallback)
{
    // The fallback is returned as given when the list is not loaded, when the index is past the
    // list's end, or when the string found is empty.
    const int32_t list = string_list_tag_to_string_index(CREATE_OR_JOIN_STRING_LIST_TAG);
    if (list == NONE || index >= count_strings_in_list(list)) return fallback;
    const char *text = get_string_from_list(list, index);
    return text && *text ? text : fallback;
}

static bool is_internet_protocol(uint32_t protocol)
{
    // Only the module of kModuleID counts as the internet protocol here; joining by address and
    // the create-mode checks apply to it alone.
    return protocol == kModuleID;
}

// Decides whether Accept is enabled. For other protocols it needs a selected row, even in create
// mode. With the internet protocol, creating needs a valid game name and a program not limited to
// client-only play. Joining needs a selected row or the by-address box checked; the address itself
// is parsed only later, in join_from_dialog.
bool should_enable_create_join_button(dialog_data *dialog, uint32_t protocol)
{
    const bool selected = bitmap_get_listbox_value(dialog, _create_or_join_games_item) >= 0;
    if (!is_internet_protocol(protocol)) return selected;
    if (network_interface_globals.creating)
    {
        char name[CREATE_OR_JOIN_NAME_SIZE] = "";
        get_bitmap_dialog_edit_item_text(dialog, _create_or_join_name_item, name, sizeof(name));
        return valid_netgame_name(name) && !(get_main_global_flags() & _network_client_only_flag);
    }
    return selected || get_checkbox_state(dialog, _create_or_join_by_address_item);
}

static void refresh_accept_button(dialog_data *dialog)
{
    // Called after every hit and every change to the found list, so the button follows the
    // selection and the fields as they change.
    bitmap_set_item_enabled(dialog, _create_or_join_accept_item,
                            should_enable_create_join_button(dialog, network_interface_globals.protocol));
}

// The length of the well-formed UTF-8 character at `text`, 0 when the bytes
// there are not one.
static int32_t utf8_character_length(const unsigned char *text)
{
    // The lead byte sets the length: C2..DF start two bytes, E0..EF three and F0..F4 four. Bytes
    // 80..C1 and F5..FF never lead a character, so they return 0 at once.
    const unsigned char lead = text[0];
    int32_t length = 0;
    uint32_t code = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
    else return 0;
    // Each continuation byte must have the form 10xxxxxx. A terminator fails this test, so a
    // sequence cut off by the string's end returns 0 without reading past it.
    for (int32_t i = 1; i < length; ++i)
    {
        if ((text[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (text[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not text.
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Worked cases: C3 A9 decodes to 0xE9 and gives 2. E0 80 80 decodes to 0, which is below
    // 0x800, and gives 0. ED A0 80 decodes to 0xD800, a surrogate, and gives 0. F4 90 80 80
    // decodes to 0x110000 and gives 0.
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

// Makes a found game's name fit to show. Each well-formed character is kept, and each control byte
// or byte that starts no well-formed character becomes "?". The text is cut only between whole
// characters, so it fits in `size` bytes with its terminator.
void found_game_display_name(const char *name, char *buffer, int32_t size)
{
    if (!buffer || size <= 0) return;
    int32_t used = 0;
    bool visible = false;
    // A null name is read as empty and so ends with the placeholder.
    for (const unsigned char *p = (const unsigned char *)(name ? name : ""); *p;)
    {
        int32_t length = utf8_character_length(p);
        const bool control = length == 1 && (*p < ' ' || *p == 127);
        const unsigned char *piece = p;
        if (length == 0 || control) piece = (const unsigned char *)"?";
        const int32_t piece_length = (length == 0 || control) ? 1 : length;
        // A broken sequence stands as one mark for its first byte.
        if (length == 0) length = 1;
        // Copying stops before a piece that would pass size - 1 bytes. Example with size 4 and
        // "aé€": "a" (1 byte) and "é" (2 bytes) use 3, "€" would need 3 more and is dropped,
        // giving "aé".
        if (used + piece_length > size - 1) break;
        memcpy(buffer + used, piece, (size_t)piece_length);
        used += piece_length;
        // A name counts as visible once any piece starts with a byte above space. "?" and every
        // multi-byte lead pass this test, so only an empty or all-space name takes the
        // placeholder.
        visible = visible || *piece > ' ';
        p += length;
    }
    buffer[used] = '\0';
    // The placeholder replaces the shown text and is cut to `size` like the name would have been.
    if (!visible) strlcpy(buffer, FOUND_GAME_PLACEHOLDER_NAME, (size_t)size);
}

// Draws a row made by bitmap_add_text_to_list: its text, terminated within
// the row whatever the row holds, cut at the row's right edge.
static void text_row_draw_proc(bitmap_data *destination, const rectangle2d *row_bounds, const rectangle2d *clip,
                               const void *data, int16_t length, int16_t font_id, uint16_t flags)
{
    // Empty rows and missing pointers draw nothing.
    if (!destination || !row_bounds || !data || length <= 0) return;
    // Drawn as a text list's row, so the two kinds of list look alike.
    string_list_data row = {};
    // The row struct is zeroed, so copying at most MAXIMUM_TEXT_ROW_SIZE - 1 bytes always leaves a
    // terminator. Example: a 100-byte row draws only its first 63 bytes.
    const int32_t copied = length < MAXIMUM_TEXT_ROW_SIZE ? length : MAXIMUM_TEXT_ROW_SIZE - 1;
    memcpy(row.string, data, (size_t)copied);
    // The row is passed on as one fixed-size string_list_data of sizeof(row) bytes, so the
    // variable-size flag of the incoming row is cleared for this call.
    string_list_draw_proc(destination, row_bounds, clip, &row, (int16_t)sizeof(row), font_id,
                          (uint16_t)(flags & ~_row_variable_sized_flag));
}

// A list of text rows drawn a line of the list's font high, on the shaded
// ground and scroll bar track every text list has, so its rows read against
// the list rather than the dialog's art.
static void use_text_rows(dialog_data *dialog, int16_t item_id)
{
    bitmap_set_list_draw_proc(dialog, item_id, text_row_draw_proc);
    bitmap_set_list_flag(dialog, item_id, _list_has_shaded_background_flag | _list_scrollbars_have_background_flag,
                         true);
    // The list takes its font's line height; a list whose font is NONE or reports no height keeps
    // the height it had.
    const int16_t font_id = bitmap_get_list_font_id(dialog, item_id);
    const int16_t line_height = font_id == NONE ? 0 : (int16_t)get_font_line_height(font_id);
    if (line_height > 0) bitmap_set_list_line_height(dialog, item_id, line_height);
}

static int32_t find_found_game(NMHostID id)
{
    // A linear search over the rows in use; it gives NONE when the id is not listed.
    for (int32_t i = 0; i < network_interface_globals.found_count; ++i)
        if (network_interface_globals.found[i].id == id) return i;
    return NONE;
}

// The enumeration's callback, with the dialog as its context, keeping the found array and the list
// in step. The selected game is captured by id before the change and selected again afterwards,
// because deletes shift rows.
void game_callback(void *context, int32_t command, const NMEnumerationItem *item)
{
    dialog_data *dialog = (dialog_data *)context;
    if (!dialog) return;
    auto *g = &network_interface_globals;
    const int16_t selected = bitmap_get_listbox_value(dialog, _create_or_join_games_item);
    // The selected row's host id, read before the list changes. It is 0 only when nothing is
    // selected, and it is then never used.
    const NMHostID selected_id = selected >= 0 && selected < g->found_count ? g->found[selected].id : 0;
    switch (command)
    {
    case kNMEnumAdd:
        // A null item, a full list or an id already listed is ignored, so repeated announcements
        // of one host make only one row.
        if (!item || g->found_count >= MAXIMUM_FOUND_GAMES || find_found_game(item->id) != NONE) return;
        g->found[g->found_count].id = item->id;
        found_game_display_name(item->name, g->found[g->found_count].name, CREATE_OR_JOIN_NAME_SIZE);
        // A row added while the by-address box is checked comes in disabled, matching the rows
        // that toggle_join_by_address disabled.
        bitmap_add_text_to_list(dialog, _create_or_join_games_item, g->found[g->found_count].name,
                                !get_checkbox_state(dialog, _create_or_join_by_address_item));
        g->found_count++;
        break;
    case kNMEnumDelete:
    {
        // Deleting a host that is not listed does nothing. Otherwise the row and its record go
        // together and later records shift up one: with found_count 5, deleting row 1 moves the 3
        // records of rows 2..4.
        const int32_t row = item ? find_found_game(item->id) : NONE;
        if (row == NONE) return;
        bitmap_delete_listbox_row(dialog, _create_or_join_games_item, (int16_t)row);
        memmove(&g->found[row], &g->found[row + 1], sizeof(found_game) * (size_t)(g->found_count - row - 1));
        g->found_count--;
        break;
    }
    case kNMEnumClear:
        // Clearing empties the list and the records together, keeping the row-to-record match.
        bitmap_empty_list(dialog, _create_or_join_games_item);
        g->found_count = 0;
        break;
    default: return;
    }
    // Only a selection made before the change is restored. Example: row 2 holds id X and row 0 is
    // deleted, so X now sits at row 1 and row 1 is selected. When the selected game itself went,
    // no row is selected here, and the Accept state is refreshed either way.
    if (selected >= 0)
    {
        const int32_t row = find_found_game(selected_id);
        if (row != NONE) bitmap_select_list_item(dialog, _create_or_join_games_item, (int16_t)row);
        refresh_accept_button(dialog);
    }
}

// Switches the dialog between joining and creating: which items show, which radio is marked and
// how Accept is labelled. The mode is kept in `creating` for Accept and for the enable test.
static void show_mode(dialog_data *dialog, bool creating)
{
    network_interface_globals.creating = creating;
    set_radio_button_family(dialog, _create_or_join_join_radio_item,
                            creating ? _create_or_join_create_radio_item : _create_or_join_join_radio_item,
                            _create_or_join_create_radio_item);
    static const int16_t creation_items[] = {_create_or_join_name_item,          _create_or_join_create_label_item,
                                             _create_or_join_password_label_item, _create_or_join_password_item,
                                             _create_or_join_port_item,          _create_or_join_name_label_item,
                                             _create_or_join_port_label_item};
    // The creation fields show only while creating; the by-address box and its label show only
    // while joining.
    for (int16_t item : creation_items) bitmap_set_item_visible(dialog, item, creating);
    bitmap_set_item_visible(dialog, _create_or_join_by_address_item, !creating);
    bitmap_set_item_visible(dialog, _create_or_join_join_label_item, !creating);
    // The games list goes with its scroll bar while creating: the name field lies over it.
    bitmap_set_item_visible(dialog, _create_or_join_games_item, !creating);
    bitmap_set_item_enabled(dialog, _create_or_join_games_item, !creating);
    // Creating hides the address field and unchecks the by-address box, so a later return to join
    // mode starts from the found list. Accept reads "Autohost" while the autohost key is held.
    if (creating)
    {
        bitmap_set_item_visible(dialog, _create_or_join_address_item, false);
        set_checkbox_state(dialog, _create_or_join_by_address_item, false);
        set_button_control_name(dialog, _create_or_join_accept_item,
                                key_down(AUTOHOST_KEY_CODE) ? "Autohost" : "Create");
    }
    else
    {
        // In join mode the address field shows only when the by-address box is checked, and Accept
        // takes its label from the string list, with "Join" as the fallback.
        bitmap_set_item_visible(dialog, _create_or_join_address_item,
                                get_checkbox_state(dialog, _create_or_join_by_address_item));
        set_button_control_name(dialog, _create_or_join_accept_item, create_or_join_string(_join_title_string, "Join"));
    }
}

static void toggle_join_by_address(dialog_data *dialog)
{
    const bool by_address = get_checkbox_state(dialog, _create_or_join_by_address_item);
    const int16_t rows = bitmap_get_listbox_row_count(dialog, _create_or_join_games_item);
    // Checking the box clears the selection and disables every row, so Accept then depends on the
    // box alone. Unchecking enables the rows again and selects the first one when there is any.
    if (by_address) bitmap_clear_selections(dialog, _create_or_join_games_item);
    for (int16_t row = 0; row < rows; ++row) bitmap_set_row_enabled(dialog, _create_or_join_games_item, row, !by_address);
    if (!by_address && rows > 0) bitmap_select_list_item(dialog, _create_or_join_games_item, 0);
    if (by_address)
    {
        // Each time the box is checked, the field is refilled with the host that join_from_dialog
        // last saved, replacing whatever was typed before.
        char host[NETWORKING_LAST_HOST_SIZE] = "";
        load_last_joined_host(host, sizeof(host));
        set_bitmap_dialog_edit_item_text(dialog, _create_or_join_address_item, host);
    }
    bitmap_set_item_visible(dialog, _create_or_join_address_item, by_address);
}

// The configuration text's value of `key` (empty when missing).
static void configuration_value(const char *configuration, const char *key, char *value, int32_t size)
{
    // `length` goes in as the buffer size and get_token may change it; when the key is not found
    // the value is left empty.
    int32_t length = size;
    if (!get_token(configuration, key, _token_text, value, &length)) value[0] = '\0';
}

// Pumps the network and the enumeration each pass and lets a scripted player press.
static bool create_or_join_pass(void *data, action_data *action)
{
    // Passes that carry an action are left to the dialog; only idle passes pump the network and
    // ask the stop procedure and the script.
    if (action) return false;
    dialog_data *dialog = (dialog_data *)data;
    auto *g = &network_interface_globals;
    // The network and the enumeration are pumped before the stop check, so the stop sees the state
    // after this pass's packets.
    if (g->game) net_process(g->game);
    if (g->enumeration) ProtocolIdleEnumeration(g->enumeration);
    // A true return ends the modal run with no hit; network_modal_dialog then works out why the
    // run ended.
    if (g->stop_modal_run && g->stop_modal_run()) return true;
    const int16_t item = network_dialog_script_item(dialog);
    if (item == NONE) return false;
    // Kept for network_modal_dialog, because the run's own result carries no item in this case.
    g->scripted_item = item;
    return true;
}

// Runs the dialog until an item is hit, the script presses one, `stop` says so, or the dialog
// closes. The result is checked in this order: the hit, the scripted item, a closed dialog
// (Cancel), a pending quit (the dialog's cancel item), and otherwise NONE, which the loops of this
// file treat as no press.
int16_t network_modal_dialog(dialog_data *dialog, bool (*stop)(void))
{
    // Reset so that an item scripted during an earlier run is never returned again.
    network_interface_globals.scripted_item = NONE;
    // A run inside another (a message over the lobby) has a stop of its own.
    bool (*const outer_stop)(void) = network_interface_globals.stop_modal_run;
    // `stop` is installed for this run only, and the outer procedure is restored afterwards. A
    // nested run therefore neither keeps nor loses its caller's stop.
    network_interface_globals.stop_modal_run = stop;
    const int16_t hit = custom_modal_dialog(dialog, dialog, create_or_join_pass);
    network_interface_globals.stop_modal_run = outer_stop;
    if (hit != NONE) return hit;
    if (network_interface_globals.scripted_item != NONE) return network_interface_globals.scripted_item;
    // The dialog ended without an item (closed from outside): cancelled.
    if (!dialog_is_open(dialog)) return _create_or_join_cancel_item;
    // The window was closed: every networking dialog's loop ends as if its
    // Cancel (or Leave) was pressed, so one close ends the program from any
    // of them, the lobby's included.
    int16_t pending = NONE;
    // Only a pending quit on a dialog that has a cancel item maps to that item; any other case
    // falls through to NONE.
    if (game_state_change_pending(&pending) && pending == _game_state_quit && dialog->cancel_item != NONE)
        return dialog->cancel_item;
    return NONE;
}

// Builds a protocol configuration from tab-separated text, or from the module's defaults when the
// text is null. A nonzero NMErr is logged and null returned. The caller owns the result and
// disposes of it with ProtocolDisposeConfig.
static ProtocolConfig *configuration_from_text(uint32_t protocol, const char *name, const char *text)
{
    ProtocolConfig *config = nullptr;
    const NMErr error = ProtocolCreateConfig(protocol, NETWORK_GAME_IDENTIFIER, name, nullptr, 0, text, &config);
    if (error)
    {
        log_message(__FILE__, __LINE__, "Err %d on ProtocolCreateConfig!", (int)error);
        return nullptr;
    }
    return config;
}

// Asks for the password once when the host wants one.
static bool join_with_password_retry(net_game_data *game, ProtocolConfig *config, const char *player_name,
                                     const void *player_data, int32_t player_data_size)
{
    // The first attempt uses an empty password.
    char failure[FAILURE_TEXT_SIZE] = "";
    if (join_game(game, config, player_name, "", player_data, player_data_size, failure, sizeof(failure), false))
        return true;
    // Only a failure text exactly equal to the library's "requires password" message brings up the
    // question. Any other failure goes straight to the report below. The password is asked for
    // once, and a second failure is reported in the same way.
    if (!strcmp(failure, get_internal_network_message(game, _game_requires_password_index)))
    {
        char password[CREATE_OR_JOIN_NAME_SIZE] = "";
        // A player who cancels the question gets false with nothing logged, recorded or shown.
        if (!query_for_game_password(password, sizeof(password))) return false;
        if (join_game(game, config, player_name, password, player_data, player_data_size, failure, sizeof(failure),
                      false))
            return true;
    }
    // A failure is logged, kept for last_create_or_join_failure and shown to the player, in that
    // order.
    log_message(__FILE__, __LINE__, "joining failed: %s", failure);
    char *const last = network_interface_globals.last_join_failure;
    strlcpy(last, failure, sizeof(network_interface_globals.last_join_failure));
    show_network_error(failure, get_networking_string(_networking_string_error_button));
    return false;
}

// Creates a game from the dialog's fields and joins it as this player. default_game_name and
// default_password (CREATE_OR_JOIN_NAME_SIZE bytes each) are overwritten with the fields' text
// even when creation later fails.
static bool create_from_dialog(dialog_data *dialog, uint32_t protocol, net_game_data *game, char *configuration,
                               const char *player_name, char *default_game_name, char *default_password,
                               const void *player_data, int32_t player_data_size)
{
    auto *g = &network_interface_globals;
    // Checked again at the press; on false the caller's loop leaves the dialog open.
    if (!should_enable_create_join_button(dialog, protocol))
    {
        // A pressed button that should have been disabled: the dialog stays.
        log_message(__FILE__, __LINE__, "Created game when shouldn't be able to do so.");
        return false;
    }
    get_bitmap_dialog_edit_item_text(dialog, _create_or_join_name_item, default_game_name, CREATE_OR_JOIN_NAME_SIZE);
    get_bitmap_dialog_edit_item_text(dialog, _create_or_join_password_item, default_password, CREATE_OR_JOIN_NAME_SIZE);
    // The name goes into the configuration's gameName token before the config is built, and the
    // caller's configuration text keeps that change for later passes.
    replace_keyword(configuration, MAXIMUM_PROTOCOL_CONFIGURATION_LENGTH, "gameName", default_game_name);
    ProtocolConfig *config = configuration_from_text(protocol, default_game_name, configuration);
    if (!config)
    {
        show_network_error(get_networking_string(_networking_string_configuration_failed),
                           get_networking_string(_networking_string_error_button));
        return false;
    }
    g->autohost_on = false;
    // The autohost flag is raised before the autohost dialog opens. If that dialog is declined,
    // the flag is cleared again and the config disposed before returning.
    if (key_down(AUTOHOST_KEY_CODE))
    {
        g->autohost_on = true;
        net_game_description description = {};
        if (!open_autohost_dialog(&description, 2))
        {
            g->autohost_on = false;
            ProtocolDisposeConfig(config);
            return false;
        }
    }
    char failure[FAILURE_TEXT_SIZE] = "";
    // Creating is followed by a join with a null config, which joins the game just created. Each
    // failure is logged, but it is shown to the player only when the game is not autohosted.
    bool done = create_game(game, config, default_password, true, failure, sizeof(failure));
    if (!done)
    {
        char text[FAILURE_TEXT_SIZE + 128];
        // A create failure is shown inside the networking string of
        // _networking_string_create_failed, with the library's failure text inserted.
        format_networking_text(text, sizeof(text), get_networking_string(_networking_string_create_failed), failure);
        log_message(__FILE__, __LINE__, "creating the game failed: %s", failure);
        if (!g->autohost_on) show_network_error(text, get_networking_string(_networking_string_error_button));
    }
    else
    {
        done = join_game(game, nullptr, player_name, default_password, player_data, player_data_size, failure,
                         sizeof(failure), true);
        if (!done)
        {
            log_message(__FILE__, __LINE__, "joining the created game failed: %s", failure);
            if (!g->autohost_on) show_network_error(failure, get_networking_string(_networking_string_error_button));
        }
    }
    // autohost_on stays true only when both the create and the join succeeded.
    if (!done) g->autohost_on = false;
    // The config is disposed on every path after its creation, success or failure.
    ProtocolDisposeConfig(config);
    return done;
}

// Joins either the typed address (by-address box checked) or the selected found game.
static bool join_from_dialog(dialog_data *dialog, uint32_t protocol, net_game_data *game, char *configuration,
                             const char *player_name, const void *player_data, int32_t player_data_size)
{
    auto *g = &network_interface_globals;
    if (get_checkbox_state(dialog, _create_or_join_by_address_item))
    {
        char typed[NETWORKING_LAST_HOST_SIZE] = "";
        get_bitmap_dialog_edit_item_text(dialog, _create_or_join_address_item, typed, sizeof(typed));
        char host[NETWORKING_LAST_HOST_SIZE];
        uint16_t port = DEFAULT_JOIN_PORT;
        // The typed text is checked before anything is saved or changed. A text that does not
        // parse shows an error quoting it and leaves the dialog open.
        if (!parse_join_address(typed, host, sizeof(host), &port))
        {
            char text[NETWORKING_LAST_HOST_SIZE + 64];
            slprintf(text, sizeof(text), "\"%s\" is not an address to join (HOST or HOST:PORT).", typed);
            log_message(__FILE__, __LINE__, "%s", text);
            show_network_error(text, get_networking_string(_networking_string_error_button));
            return false;
        }
        // The text is saved as typed, port included, which is what toggle_join_by_address puts
        // back into the field.
        save_last_joined_host(typed);
        char port_text[8];
        slprintf(port_text, sizeof(port_text), "%u", (unsigned)port);
        // The host part alone: the module resolves it as a name or a dotted address.
        replace_keyword(configuration, MAXIMUM_PROTOCOL_CONFIGURATION_LENGTH, "IPaddr", host);
        replace_keyword(configuration, MAXIMUM_PROTOCOL_CONFIGURATION_LENGTH, "IPport", port_text);
        // gameName is emptied so that a name written by an earlier create attempt does not go
        // along with the join.
        replace_keyword(configuration, MAXIMUM_PROTOCOL_CONFIGURATION_LENGTH, "gameName", "");
        ProtocolConfig *config = configuration_from_text(protocol, "", configuration);
        if (!config)
        {
            show_network_error(get_networking_string(_networking_string_configuration_failed),
                               get_networking_string(_networking_string_error_button));
            return false;
        }
        // The config is disposed after the join, whether or not the join succeeded.
        const bool joined = join_with_password_retry(game, config, player_name, player_data, player_data_size);
        ProtocolDisposeConfig(config);
        return joined;
    }
    const int16_t row = bitmap_get_listbox_value(dialog, _create_or_join_games_item);
    // A selected row within the found records is required; false leaves the dialog open.
    if (row < 0 || row >= g->found_count)
    {
        log_message(__FILE__, __LINE__, "nothing selected and join game was hit!");
        return false;
    }
    // The row's own text, as the player saw it.
    char shown[CREATE_OR_JOIN_NAME_SIZE] = "";
    // `size` goes in as the buffer size; the last byte is forced to a terminator in case the row
    // fills the buffer.
    int16_t size = (int16_t)sizeof(shown);
    bitmap_get_listbox_row_data(dialog, _create_or_join_games_item, row, shown, &size);
    shown[sizeof(shown) - 1] = '\0';
    log_message(nullptr, -1, "joining '%s', found on the local network", shown);
    // A found game is joined through the enumeration's own configuration, bound to the row's host
    // id; create_or_join_game ends and disposes of that configuration after the pass.
    const NMErr error = ProtocolBindEnumerationToConfig(g->enumeration, g->found[row].id);
    if (error)
    {
        log_message(__FILE__, __LINE__, "Err: %d", (int)error);
        return false;
    }
    return join_with_password_retry(game, g->enumeration, player_name, player_data, player_data_size);
}

// ---- the dialog -------------------------------------------------------------------------------

// The items the dialog's code works; a data set without them is refused.
static const dialog_item_requirement create_or_join_items[] = {
    {_create_or_join_accept_item, BUTTON_CONTROL_TAG},        {_create_or_join_cancel_item, BUTTON_CONTROL_TAG},
    {_create_or_join_name_item, EDITTEXT_CONTROL_TAG},        {_create_or_join_games_item, LIST_CONTROL_TAG},
    {_create_or_join_password_item, EDITTEXT_CONTROL_TAG},    {_create_or_join_address_item, EDITTEXT_CONTROL_TAG},
    {_create_or_join_port_item, EDITTEXT_CONTROL_TAG},        {_create_or_join_by_address_item, CHECKBOX_CONTROL_TAG},
    {_create_or_join_join_radio_item, RADIO_BUTTON_CONTROL_TAG}, {_create_or_join_create_radio_item, RADIO_BUTTON_CONTROL_TAG},
};

// Runs the create-or-join dialog until a game is created or joined (true) or the dialog is
// cancelled or closed (false). The configuration text is built once from the module's defaults and
// the hosting port. Each outer pass starts a fresh enumeration from it, and the inner loop handles
// hits. Accept always ends the pass: a failed attempt empties the list and searches again with the
// configuration as edited so far.
bool create_or_join_game(uint32_t protocol, net_game_data *game, const char *player_name, char *default_game_name,
                         char *default_password, const void *player_data, int32_t player_data_size)
{
    auto *g = &network_interface_globals;
    // Emptied before anything else, so last_create_or_join_failure reflects only this call,
    // including the early false returns.
    g->last_join_failure[0] = 0;
    // game, both default buffers and player_data are required; if one is missing the call returns
    // false before any dialog opens.
    if (!game || !default_game_name || !default_password || !player_data) return false;
    dialog_data *dialog = open_dialog_with_items(
        CREATE_OR_JOIN_DIALOG_TAG, networking_dialog_flags(), create_or_join_items,
        (int32_t)(sizeof(create_or_join_items) / sizeof(create_or_join_items[0])),
        CREATE_OR_JOIN_BACKGROUND_COLLECTION_TAG);
    if (!dialog) return false;
    set_dialog_cancel_item(dialog, _create_or_join_cancel_item);
    // A double-click on a row acts as pressing Accept.
    bitmap_set_listbox_doubleclick_itemhit(dialog, _create_or_join_games_item, _create_or_join_accept_item);
    use_text_rows(dialog, _create_or_join_games_item);
    // The fields are limited to CREATE_OR_JOIN_NAME_SIZE - 1 characters, so they fit the buffers
    // that create_from_dialog fills.
    set_bitmap_dialog_edit_item_maximum_length(dialog, _create_or_join_name_item, CREATE_OR_JOIN_NAME_SIZE - 1);
    set_bitmap_dialog_edit_item_maximum_length(dialog, _create_or_join_password_item, CREATE_OR_JOIN_NAME_SIZE - 1);
    set_bitmap_dialog_edit_item_text(dialog, _create_or_join_name_item, default_game_name);
    set_bitmap_dialog_edit_item_text(dialog, _create_or_join_password_item, default_password);
    set_radio_button_family(dialog, _create_or_join_join_radio_item, _create_or_join_join_radio_item,
                            _create_or_join_create_radio_item);

    // The local network's own configuration: the module's defaults (stream
    // and datagram), which lets a created game answer the searchers.
    char configuration[MAXIMUM_PROTOCOL_CONFIGURATION_LENGTH] = "";
    {
        ProtocolConfig *defaults = configuration_from_text(protocol, default_game_name, nullptr);
        int32_t length = (int32_t)sizeof(configuration);
        // When no defaults could be built the configuration stays empty, and the keyword
        // replacements below find no token to change.
        NMErr error = defaults ? ProtocolGetConfigString(defaults, configuration, &length) : 0;
        if (error) log_message(__FILE__, __LINE__, "Err %d on ProtocolGetConfigString!", (int)error);
        if (defaults && (error = ProtocolDisposeConfig(defaults)) != 0)
            log_message(__FILE__, __LINE__, "Err %d on Disposeconfig!", (int)error);
    }
    // A game created here listens on the power-user PortNumber (3453 without it).
    char port_text[8];
    // The hosting port from the preferences replaces the default IPport token.
    slprintf(port_text, sizeof(port_text), "%d", (int)get_net_hosting_prefs()->PortNumber);
    replace_keyword(configuration, sizeof(configuration), "IPport", port_text);

    g->game = game;
    g->protocol = protocol;
    g->autohost_on = false;
    bool entered = false, done = false;
    for (bool first_pass = true; !done; first_pass = false)
    {
        // The found records and the list are emptied together before each new enumeration starts.
        g->found_count = 0;
        bitmap_empty_list(dialog, _create_or_join_games_item);
        // A fresh enumeration config is built on each pass from the current configuration text. If
        // building fails it stays null, and the pass runs with an empty list.
        g->enumeration = configuration_from_text(protocol, default_game_name, configuration);
        if (g->enumeration)
        {
            const NMErr error = ProtocolStartEnumeration(g->enumeration, game_callback, dialog, true);
            if (error) log_message(__FILE__, __LINE__, "Err %d on ProtocolStartEnumeration", (int)error);
        }
        // The fields and the mode are set only on the first pass, so a failed Accept keeps what
        // the player typed and the mode they chose.
        if (first_pass)
        {
            char value[NETWORKING_LAST_HOST_SIZE];
            configuration_value(configuration, "IPaddr", value, sizeof(value));
            set_bitmap_dialog_edit_item_text(dialog, _create_or_join_address_item, value);
            configuration_value(configuration, "IPport", value, sizeof(value));
            set_bitmap_dialog_edit_item_text(dialog, _create_or_join_port_item, value);
            set_edit_text_flag(dialog, _create_or_join_port_item, _edittext_is_number_only_flag, true);
            set_checkbox_state(dialog, _create_or_join_by_address_item, false);
            show_mode(dialog, false);
        }
        refresh_accept_button(dialog);
        // Each turn runs one modal pass and acts on the item it returns.
        for (bool pass_over = false; !pass_over;)
        {
            const int16_t hit = network_modal_dialog(dialog);
            switch (hit)
            {
            case _create_or_join_join_radio_item: show_mode(dialog, false); break;
            case _create_or_join_create_radio_item: show_mode(dialog, true); break;
            case _create_or_join_password_item:
                // After the password is entered, Accept becomes the default item.
                set_default_dialog_item(dialog, _create_or_join_accept_item);
                break;
            case _create_or_join_address_item:
            {
                char typed[NETWORKING_LAST_HOST_SIZE] = "";
                get_bitmap_dialog_edit_item_text(dialog, _create_or_join_address_item, typed, sizeof(typed));
                char host[NETWORKING_LAST_HOST_SIZE];
                uint16_t port = DEFAULT_JOIN_PORT;
                // The typed text goes into IPaddr as typed, port part included. Only a text that
                // has a colon and parses also writes its port into IPport. These edits take effect
                // at the next pass's enumeration.
                replace_keyword(configuration, sizeof(configuration), "IPaddr", typed);
                if (strchr(typed, ':') && parse_join_address(typed, host, sizeof(host), &port))
                {
                    slprintf(port_text, sizeof(port_text), "%u", (unsigned)port);
                    replace_keyword(configuration, sizeof(configuration), "IPport", port_text);
                }
                break;
            }
            case _create_or_join_port_item:
            {
                char typed[8] = "";
                get_bitmap_dialog_edit_item_text(dialog, _create_or_join_port_item, typed, sizeof(typed));
                const long port = strtol(typed, nullptr, 10);
                // Only a value that strtol reads as 1..65535 reaches IPport; any other text leaves
                // the token as it was.
                if (port >= 1 && port <= 65535) replace_keyword(configuration, sizeof(configuration), "IPport", typed);
                set_default_dialog_item(dialog, _create_or_join_accept_item);
                break;
            }
            case _create_or_join_by_address_item: toggle_join_by_address(dialog); break;
            case _create_or_join_cancel_item:
                // Cancel ends both loops, and `entered` stays false.
                pass_over = done = true;
                break;
            case _create_or_join_accept_item:
                // Accept ends the pass whether or not it succeeds; only success also ends the
                // dialog.
                pass_over = true;
                entered = g->creating ? create_from_dialog(dialog, protocol, game, configuration, player_name,
                                                           default_game_name, default_password, player_data,
                                                           player_data_size)
                                      : join_from_dialog(dialog, protocol, game, configuration, player_name,
                                                         player_data, player_data_size);
                done = entered;
                break;
            default: break;
            }
            // While creating, Accept's label is set again after every other hit, so it follows the
            // autohost key being pressed or released.
            if (g->creating && hit != _create_or_join_accept_item)
                set_button_control_name(dialog, _create_or_join_accept_item,
                                        key_down(AUTOHOST_KEY_CODE) ? "Autohost" : "Create");
            // A dialog closed from outside ends both loops, leaving `entered` as it was.
            if (dialog_is_open(dialog)) refresh_accept_button(dialog);
            else pass_over = done = true;
        }
        if (g->enumeration)
        {
            // The enumeration is ended before its config is disposed, after every pass; errors are
            // only logged.
            NMErr error = ProtocolEndEnumeration(g->enumeration);
            if (error) log_message(__FILE__, __LINE__, "Err %d on ProtocolEndEnumeration", (int)error);
            if ((error = ProtocolDisposeConfig(g->enumeration)) != 0)
                log_message(__FILE__, __LINE__, "Err %d on Disposeconfig!", (int)error);
            g->enumeration = nullptr;
        }
    }
    if (dialog_is_open(dialog)) dispose_dialog(dialog);
    // Cleared so that create_or_join_pass pumps this game no longer.
    g->game = nullptr;
    g->found_count = 0;
    return entered;
}

// ---- choosing the network ---------------------------------------------------------------------

enum
{
    // At most eight protocols are listed; the listing stops there even if the library names more.
    MAXIMUM_LISTED_PROTOCOLS = 8,
    _networking_string_no_protocol = 9,
    _networking_string_protocol_chosen = 10,
    _networking_string_choose_protocol = 11,
    _networking_string_log_in_as_guest = 12,
    _networking_string_log_in = 13,
    _networking_string_lobby = 17,
    SERVER_BUTTON_GAP = 12,
    COAT_OF_ARMS_COLUMNS = 9,
    COAT_OF_ARMS_ROWS = 7,
    // The labels' draw-string flags.
    SMALL_LABEL_TEXT_FLAGS = 36,
    NAME_LABEL_TEXT_FLAGS = 33,
};

// protocols[i] is the type of protocol list row i, because rows are added in the library's index
// order, one per name, none skipped. `mode` chooses which set of items shows.
static struct
{
    int32_t protocol_count;
    NMType protocols[MAXIMUM_LISTED_PROTOCOLS];
    int16_t mode;
} network_selection_globals;

static bool is_internet_code(NMType type)
{
    // Any of the three spellings counts as the internet code; one such protocol is enough to make
    // the lobby radio available.
    return type == FOUR_CHARACTER_CODE('I', 'n', 'e', 't') || type == FOUR_CHARACTER_CODE('i', 'n', 'e', 't') ||
           type == FOUR_CHARACTER_CODE('I', 'N', 'E', 'T');
}

static void show_items(dialog_data *dialog, const int16_t *items, size_t count, bool visible)
{
    for (size_t i = 0; i < count; ++i) bitmap_set_item_visible(dialog, items[i], visible);
}

// Brings the items in line with the mode and the flags after each hit. The password field is read
// on every call, so the guest state follows what is typed.
void sync_dialog(dialog_data *dialog, uint16_t *flags, int16_t mode)
{
    if (!dialog || !flags) return;
    char password[NETWORK_PASSWORD_SIZE] = "";
    get_bitmap_dialog_edit_item_text(dialog, _network_selection_password_item, password, sizeof(password));
    // The lobby view needs both lobby mode and the metaserver flag.
    const bool lobby = mode == _network_selection_lobby && (*flags & _use_metaserver_flag);
    const bool protocols = mode == _network_selection_protocols;
    if (lobby)
    {
        set_checkbox_state(dialog, _network_selection_save_password_item, (*flags & _save_password_flag) != 0);
        set_checkbox_state(dialog, _network_selection_reset_client_data_item, (*flags & _reset_client_data_flag) != 0);
        set_bitmap_dialog_static_item_text(dialog, _network_selection_status_item,
                                           get_networking_string(_networking_string_lobby));
        // Saving the password is offered only once a password is typed. An empty password labels
        // Accept "log in as guest" and sets the anonymous flag; a typed one clears it.
        bitmap_set_item_enabled(dialog, _network_selection_save_password_item, password[0] != 0);
        set_button_control_name(dialog, _network_selection_accept_item,
                                get_networking_string(password[0] ? _networking_string_log_in
                                                                  : _networking_string_log_in_as_guest));
        if (password[0]) *flags = (uint16_t)(*flags & ~_login_anonymous_flag);
        else *flags = (uint16_t)(*flags | _login_anonymous_flag);
        bitmap_set_item_enabled(dialog, _network_selection_accept_item, true);
        set_radio_button_family(dialog, _network_selection_lobby_radio_item, _network_selection_lobby_radio_item,
                                _network_selection_third_radio_item);
    }
    else if (protocols)
    {
        const int16_t rows = bitmap_get_listbox_row_count(dialog, _network_selection_protocol_list_item);
        const int16_t row = bitmap_get_listbox_value(dialog, _network_selection_protocol_list_item);
        if (rows > 0)
        {
            char text[256];
            // The row index doubles as the library's protocol index, since the rows were added in
            // that order. With no row selected, the status asks for a choice. With no rows at all
            // the status text is left as it was.
            if (row >= 0 && row < network_selection_globals.protocol_count)
            {
                char name[64] = "";
                NMType type = 0;
                net_get_indexed_protocol_name(row, name, sizeof(name), &type);
                format_networking_text(text, sizeof(text), get_networking_string(_networking_string_protocol_chosen),
                                       name);
            }
            else
                strlcpy(text, get_networking_string(_networking_string_choose_protocol), sizeof(text));
            set_bitmap_dialog_static_item_text(dialog, _network_selection_status_item, text);
        }
        set_button_control_name(dialog, _network_selection_accept_item,
                                get_networking_string(_networking_string_error_button));
        // Accept is enabled only when some protocol is listed.
        bitmap_set_item_enabled(dialog, _network_selection_accept_item, rows > 0);
        set_radio_button_family(dialog, _network_selection_lobby_radio_item, _network_selection_protocols_radio_item,
                                _network_selection_third_radio_item);
    }
    else
        set_radio_button_family(dialog, _network_selection_lobby_radio_item,
                                mode == _network_selection_none ? (int16_t)_network_selection_lobby_radio_item : (int16_t)0,
                                _network_selection_third_radio_item);
    static const int16_t lobby_items[] = {_network_selection_login_label_item, _network_selection_login_item,
                                          _network_selection_password_label_item, _network_selection_password_item,
                                          _network_selection_reset_client_data_item,
                                          _network_selection_save_password_item};
    static const int16_t protocol_items[] = {_network_selection_protocol_list_item,
                                             _network_selection_protocol_label_item};
    // Lobby items show only in the lobby view and protocol items only in the protocols view; in
    // every other case both sets are hidden.
    show_items(dialog, lobby_items, sizeof(lobby_items) / sizeof(lobby_items[0]), lobby);
    show_items(dialog, protocol_items, sizeof(protocol_items) / sizeof(protocol_items[0]), protocols);
}

// The appearance as the items show it.
static void read_appearance(dialog_data *dialog, player_appearance_data *appearance)
{
    // All five appearance values are read from the items, whichever item was hit.
    get_bitmap_dialog_edit_item_text(dialog, _network_selection_name_item, appearance->name, sizeof(appearance->name));
    get_bitmap_dialog_edit_item_text(dialog, _network_selection_team_item, appearance->team_name,
                                     sizeof(appearance->team_name));
    appearance->coat_of_arms_bitmap_index = get_icon_popup_value(dialog, _network_selection_coat_of_arms_item);
    get_color_picker_color(dialog, _network_selection_primary_color_item, &appearance->primary_color);
    get_color_picker_color(dialog, _network_selection_secondary_color_item, &appearance->secondary_color);
}

static void color_coat_of_arms(dialog_data *dialog, const player_appearance_data *appearance)
{
    const rgb_color colors[2] = {appearance->primary_color, appearance->secondary_color};
    // The coat-of-arms icons are tinted with the player's two colors; this runs on opening and
    // after every appearance edit.
    set_icon_popup_replacement_colors(dialog, _network_selection_coat_of_arms_item, colors, 2);
}

// The lobby service plug-in chosen anew: saved, handed to the store, the
// tag files opened again.  True when the player picked one.
static bool switch_lobby_server(void)
{
    // Nothing changes unless the player picks a plug-in.
    if (!select_plugin_component(_metaserver_plugin_component)) return false;
    const plugin_component *component = get_plugin_component(_metaserver_plugin_component);
    // The chosen plug-in is saved, the preferences are set up again, and the tag files are
    // reopened, in that order, so later lookups see the new plug-in's data.
    save_plugin_component_prefs(_metaserver_plugin_component);
    log_message(nullptr, -1, "Switching to %s...", component ? component->chosen_plugin : "");
    initialize_plugin_component_preferences();
    tag_files_open(-1, nullptr, -1, -1, 0);
    log_message(nullptr, -1, "Server switch complete.");
    return true;
}

static const dialog_item_requirement network_selection_items[] = {
    {_network_selection_accept_item, BUTTON_CONTROL_TAG},
    {_network_selection_cancel_item, BUTTON_CONTROL_TAG},
    {_network_selection_name_item, EDITTEXT_CONTROL_TAG},
    {_network_selection_team_item, EDITTEXT_CONTROL_TAG},
    {_network_selection_coat_of_arms_item, ICON_POPUP_CONTROL_TAG},
    {_network_selection_primary_color_item, COLOR_PICKER_CONTROL_TAG},
    {_network_selection_secondary_color_item, COLOR_PICKER_CONTROL_TAG},
    {_network_selection_lobby_radio_item, RADIO_BUTTON_CONTROL_TAG},
    {_network_selection_protocols_radio_item, RADIO_BUTTON_CONTROL_TAG},
    {_network_selection_third_radio_item, RADIO_BUTTON_CONTROL_TAG},
    {_network_selection_save_password_item, CHECKBOX_CONTROL_TAG},
    {_network_selection_protocol_list_item, LIST_CONTROL_TAG},
    {_network_selection_login_item, EDITTEXT_CONTROL_TAG},
    {_network_selection_password_item, EDITTEXT_CONTROL_TAG},
    {_network_selection_status_item, STATIC_TEXT_CONTROL_TAG},
    {_network_selection_reset_client_data_item, CHECKBOX_CONTROL_TAG},
};

// Makes the dialog and fills its items from the caller's values; null when it cannot be made.
static dialog_data *new_network_selection_dialog(const player_appearance_data *appearance, uint32_t protocol,
                                                 uint16_t *flags, const char *login, const char *password)
{
    auto *g = &network_selection_globals;
    // A lobby plug-in chosen since the last opening may bring its own texts
    // and pictures: they are read afresh.
    static const tag lists[] = {FOUR_CHARACTER_CODE('i', 'n', 'm', 'n'), FOUR_CHARACTER_CODE('i', 'n', 'm', 's')};
    // Cached string lists and collections are dropped before opening, so the dialog loads them
    // again from the files as they are now open.
    for (tag list : lists) delete_string_list_definition_tag(list);
    delete_string_list_definition(dialog_string_list_tag_to_string_index(NETWORK_SELECTION_DIALOG_TAG));
    static const tag collections[] = {FOUR_CHARACTER_CODE('i', 'n', 'r', 'g'), FOUR_CHARACTER_CODE('m', 'e', 'g', 'r'),
                                      NETWORK_SELECTION_PLUGIN_COLLECTION_TAG, NETWORK_SELECTION_COLLECTION_TAG};
    for (tag collection : collections)
    {
        const int32_t loaded = find_loaded_collection_index(collection);
        if (loaded != NONE) delete_collection(loaded);
    }
    dialog_data *dialog = open_dialog_with_items(
        NETWORK_SELECTION_DIALOG_TAG, networking_dialog_flags(), network_selection_items,
        (int32_t)(sizeof(network_selection_items) / sizeof(network_selection_items[0])), (file_tag)NONE);
    if (!dialog) return nullptr;
    set_dialog_cancel_item(dialog, _network_selection_cancel_item);
    // The background and the radio art: a lobby plug-in's own collection when it brings one.
    int32_t background = get_collection_index_if_present(NETWORK_SELECTION_PLUGIN_COLLECTION_TAG);
    const int32_t own = get_collection_index(NETWORK_SELECTION_COLLECTION_TAG);
    if (background == NONE) background = own;
    if (background != NONE)
    {
        set_dialog_background(dialog, (int16_t)background, 0);
        set_button_control_shape(dialog, _network_selection_protocols_radio_item, (int16_t)background, 2);
        set_button_control_shape(dialog, _network_selection_third_radio_item, (int16_t)background, 3);
    }
    // The lobby radio always takes its art from the dialog's own collection.
    if (own != NONE) set_button_control_shape(dialog, _network_selection_lobby_radio_item, (int16_t)own, 1);
    // The choices keep the names of the dialog's data, written over their
    // plates: art that carried the words would leave a player guessing which
    // plate is which if the names went.
    bitmap_set_item_visible(dialog, _network_selection_third_radio_item, false);
    // Each label id is restyled only when the item there is a static text; other ids are left
    // untouched.
    static const int16_t small_labels[] = {18, 19, 23, 24, 25}, name_labels[] = {20, 21};
    for (int16_t label : small_labels)
        if (get_bitmap_item_tag(dialog, label) == STATIC_TEXT_CONTROL_TAG)
            set_dialog_static_item_text_appearance(dialog, label, -1, NONE, nullptr, SMALL_LABEL_TEXT_FLAGS);
    for (int16_t label : name_labels)
        if (get_bitmap_item_tag(dialog, label) == STATIC_TEXT_CONTROL_TAG)
            set_dialog_static_item_text_appearance(dialog, label, -1, NONE, nullptr, NAME_LABEL_TEXT_FLAGS);

    // "Server", Cancel's size, beside Cancel on the side with room for it
    // (Cancel stands near the dialog's left edge), enabled in lobby mode.
    rectangle2d cancel;
    // The Server button is Cancel's size, placed left of Cancel. Example: Cancel spans 30..130, so
    // the width is 100 and the left edge would be 30 - 100 - 12 = -82; since that is below 0, the
    // button goes right of Cancel at 142..242.
    get_dialog_item_bounds(dialog, _network_selection_cancel_item, &cancel);
    const int16_t width = (int16_t)(cancel.right - cancel.left);
    rectangle2d server = {cancel.top, (int16_t)(cancel.left - width - SERVER_BUTTON_GAP), cancel.bottom,
                          (int16_t)(cancel.left - SERVER_BUTTON_GAP)};
    if (server.left < 0)
    {
        server.left = (int16_t)(cancel.right + SERVER_BUTTON_GAP);
        server.right = (int16_t)(server.left + width);
    }
    // The button is created disabled; it is enabled below only when the dialog opens in lobby
    // mode, and later by the lobby radio.
    if (new_unpressed_control(dialog, BUTTON_CONTROL_TAG, _network_selection_server_item, &server, "Server"))
        bitmap_set_item_enabled(dialog, _network_selection_server_item, false);

    set_bitmap_dialog_edit_item_maximum_length(dialog, _network_selection_name_item, PLAYER_NAME_SIZE - 1);
    set_bitmap_dialog_edit_item_maximum_length(dialog, _network_selection_team_item, PLAYER_NAME_SIZE - 1);
    set_bitmap_dialog_edit_item_text(dialog, _network_selection_name_item, appearance->name);
    set_bitmap_dialog_edit_item_text(dialog, _network_selection_team_item, appearance->team_name);
    // The coat-of-arms popup is set up only when its icon collection is loaded, as a grid of
    // COAT_OF_ARMS_COLUMNS by COAT_OF_ARMS_ROWS.
    const int32_t icons = get_collection_index(NETWORK_SELECTION_ICON_COLLECTION_TAG);
    if (icons != NONE)
    {
        set_icon_popup_control_information(dialog, _network_selection_coat_of_arms_item, (int16_t)icons, 0, NONE, NONE,
                                           appearance->coat_of_arms_bitmap_index, 0);
        set_icon_popup_column_count(dialog, _network_selection_coat_of_arms_item, COAT_OF_ARMS_COLUMNS);
        set_icon_popup_row_count(dialog, _network_selection_coat_of_arms_item, COAT_OF_ARMS_ROWS);
    }
    color_coat_of_arms(dialog, appearance);
    set_color_picker_color(dialog, _network_selection_primary_color_item, &appearance->primary_color);
    set_color_picker_color(dialog, _network_selection_secondary_color_item, &appearance->secondary_color);

    // Every protocol by name; TCP/IP makes the lobby possible.
    g->protocol_count = 0;
    bool internet = false;
    int16_t selected = NONE, first_enabled = NONE;
    bitmap_set_list_flag(dialog, _network_selection_protocol_list_item, 8, true);
    use_text_rows(dialog, _network_selection_protocol_list_item);
    // Protocols are asked for by index until the library has no more names or eight are listed.
    for (int32_t index = 0; g->protocol_count < MAXIMUM_LISTED_PROTOCOLS; ++index)
    {
        char name[64];
        NMType type = 0;
        if (!net_get_indexed_protocol_name(index, name, sizeof(name), &type)) break;
        const int16_t row = bitmap_add_text_to_list(dialog, _network_selection_protocol_list_item, name, true);
        g->protocols[g->protocol_count++] = type;
        internet = internet || is_internet_code(type);
        // The caller's protocol is selected when listed, otherwise the first row; with no
        // protocols nothing is selected.
        if (type == protocol) selected = row;
        if (first_enabled == NONE) first_enabled = row;
    }
    if (selected == NONE) selected = first_enabled;
    if (selected != NONE) bitmap_select_list_item(dialog, _network_selection_protocol_list_item, selected);

    const uint32_t main_flags = get_main_global_flags();
    // A metaserver-only program disables both non-lobby radios.
    if (main_flags & _metaserver_only_flag)
    {
        bitmap_set_item_enabled(dialog, _network_selection_protocols_radio_item, false);
        bitmap_set_item_enabled(dialog, _network_selection_third_radio_item, false);
    }
    // A local-network-only program disables the third radio, clears the metaserver flag and counts
    // no internet protocol, which disables the lobby radio below.
    if (main_flags & _local_network_only_flag)
    {
        bitmap_set_item_enabled(dialog, _network_selection_third_radio_item, false);
        *flags = (uint16_t)(*flags & ~_use_metaserver_flag);
        internet = false;
    }
    // Without an internet protocol the metaserver flag is cleared, so the dialog cannot open in
    // lobby mode.
    if (!internet) *flags = (uint16_t)(*flags & ~_use_metaserver_flag);
    bitmap_set_item_enabled(dialog, _network_selection_lobby_radio_item, internet);

    set_bitmap_dialog_edit_item_maximum_length(dialog, _network_selection_login_item, NETWORK_LOGIN_SIZE - 1);
    set_bitmap_dialog_edit_item_maximum_length(dialog, _network_selection_password_item, NETWORK_PASSWORD_SIZE - 1);
    // The password field is masked and shows the placeholder while empty.
    set_edit_text_flag(dialog, _network_selection_password_item, _edittext_is_password_flag, true);
    static const char placeholder[] = "\xDC guest \xDD";
    set_edit_text_placeholder_string(dialog, _network_selection_password_item, placeholder);
    set_bitmap_dialog_edit_item_text(dialog, _network_selection_login_item, login);
    // A saved password is filled in only while the save-password flag is set.
    if (*flags & _save_password_flag) set_bitmap_dialog_edit_item_text(dialog, _network_selection_password_item, password);

    // No protocols gives mode none with Accept disabled. A surviving metaserver flag gives lobby
    // mode, with the focus on the password and Server enabled. Otherwise the mode is protocols.
    if (g->protocol_count == 0)
    {
        set_bitmap_dialog_static_item_text(dialog, _network_selection_status_item,
                                           get_networking_string(_networking_string_no_protocol));
        bitmap_set_item_enabled(dialog, _network_selection_accept_item, false);
        g->mode = _network_selection_none;
    }
    else if (*flags & _use_metaserver_flag)
    {
        g->mode = _network_selection_lobby;
        set_dialog_focus(dialog, _network_selection_password_item);
        bitmap_set_item_enabled(dialog, _network_selection_server_item, true);
    }
    else
        g->mode = _network_selection_protocols;
    return dialog;
}

// Returns 0 when cancelled, closed or the dialog could not be made, 1 when accepted, and
// NETWORK_SELECTION_SERVER_SWITCHED after a lobby server switch. *flags changes as the player
// works; appearance, login, password and protocol are written only on an accepted, still-open
// dialog.
int16_t net_select_protocol(player_appearance_data *appearance, uint32_t *protocol, uint16_t *flags, char *login,
                            char *password)
{
    auto *g = &network_selection_globals;
    if (!appearance || !protocol || !flags || !login || !password) return 0;
    dialog_data *dialog = new_network_selection_dialog(appearance, *protocol, flags, login, password);
    if (!dialog) return 0;
    // on_entry is the basis for detecting change and for the rename rule, while `edited` follows
    // the fields.
    const player_appearance_data on_entry = *appearance;
    player_appearance_data edited = *appearance;
    bool appearance_changed = false;
    int16_t result = 0;
    sync_dialog(dialog, flags, g->mode);
    for (bool done = false; !done;)
    {
        const int16_t hit = network_modal_dialog(dialog);
        switch (hit)
        {
        case _network_selection_name_item:
        case _network_selection_team_item:
        case _network_selection_coat_of_arms_item:
        case _network_selection_primary_color_item:
        case _network_selection_secondary_color_item:
        {
            const player_appearance_data before = edited;
            read_appearance(dialog, &edited);
            // Renamed, the player keeps a team of his own name unless he named it.
            if (hit == _network_selection_name_item &&
                team_name_follows_player_name(edited.team_name, sizeof(edited.team_name), before.name, edited.name))
                set_bitmap_dialog_edit_item_text(dialog, _network_selection_team_item, edited.team_name);
            // The first time the appearance differs from on entry, the reset-client-data box is
            // checked and its flag set. This happens once: changing back does not uncheck it,
            // though the player can.
            if (!appearance_changed && memcmp(&edited, &on_entry, sizeof(edited)) != 0)
            {
                appearance_changed = true;
                set_checkbox_state(dialog, _network_selection_reset_client_data_item, true);
                *flags = (uint16_t)(*flags | _reset_client_data_flag);
            }
            color_coat_of_arms(dialog, &edited);
            break;
        }
        // Lobby mode sets the metaserver flag and enables Server; either protocol radio clears the
        // flag and disables Server.
        case _network_selection_lobby_radio_item:
            bitmap_set_item_enabled(dialog, _network_selection_server_item, true);
            *flags = (uint16_t)(*flags | _use_metaserver_flag);
            g->mode = _network_selection_lobby;
            break;
        case _network_selection_protocols_radio_item:
        case _network_selection_third_radio_item:
            bitmap_set_item_enabled(dialog, _network_selection_server_item, false);
            *flags = (uint16_t)(*flags & ~_use_metaserver_flag);
            g->mode = _network_selection_protocols;
            break;
        case _network_selection_save_password_item:
            // Both checkboxes copy their state into their flags at each press.
            if (get_checkbox_state(dialog, _network_selection_save_password_item))
                *flags = (uint16_t)(*flags | _save_password_flag);
            else
                *flags = (uint16_t)(*flags & ~_save_password_flag);
            break;
        case _network_selection_login_item:
            // Editing the login clears the save-password flag and empties the password field, so a
            // password saved for one login is not sent under another.
            if (*flags & _save_password_flag)
            {
                *flags = (uint16_t)(*flags & ~_save_password_flag);
                set_bitmap_dialog_edit_item_text(dialog, _network_selection_password_item, "");
            }
            break;
        case _network_selection_reset_client_data_item:
            if (get_checkbox_state(dialog, _network_selection_reset_client_data_item))
                *flags = (uint16_t)(*flags | _reset_client_data_flag);
            else
                *flags = (uint16_t)(*flags & ~_reset_client_data_flag);
            break;
        case _network_selection_server_item:
            // A declined plug-in pick keeps the dialog open.
            if (switch_lobby_server())
            {
                result = NETWORK_SELECTION_SERVER_SWITCHED;
                done = true;
            }
            break;
        case _network_selection_accept_item: result = 1; done = true; break;
        case _network_selection_cancel_item: done = true; break;
        default: break;
        }
        // A closed dialog leaves the loop. Its result stays, but the outputs below are written
        // only while the dialog is still open.
        if (!dialog_is_open(dialog)) break;
        // Items are refreshed after each hit unless the loop is finishing.
        if (!done) sync_dialog(dialog, flags, g->mode);
    }
    if (result == 1 && dialog_is_open(dialog))
    {
        read_appearance(dialog, appearance);
        // The edit line need not report each key: the rename is settled here too.
        team_name_follows_player_name(appearance->team_name, sizeof(appearance->team_name), on_entry.name,
                                      appearance->name);
        get_bitmap_dialog_edit_item_text(dialog, _network_selection_login_item, login, NETWORK_LOGIN_SIZE);
        get_bitmap_dialog_edit_item_text(dialog, _network_selection_password_item, password, NETWORK_PASSWORD_SIZE);
        // An empty login takes the guest login and the guest password, replacing any typed
        // password.
        if (!login[0])
        {
            strlcpy(login, GUEST_LOGIN, NETWORK_LOGIN_SIZE);
            strlcpy(password, GUEST_PASSWORD, NETWORK_PASSWORD_SIZE);
        }
        // The reset flag takes the box's final state, whatever the presses did before.
        if (get_checkbox_state(dialog, _network_selection_reset_client_data_item))
            *flags = (uint16_t)(*flags | _reset_client_data_flag);
        else
            *flags = (uint16_t)(*flags & ~_reset_client_data_flag);
        // Lobby mode always means kModuleID. Otherwise the selected row's type is used, or 0 with
        // no selection, and ProtocolInit runs only for a nonzero choice.
        NMType chosen = kModuleID;
        if (g->mode != _network_selection_lobby)
        {
            const int16_t row = bitmap_get_listbox_value(dialog, _network_selection_protocol_list_item);
            chosen = row >= 0 && row < g->protocol_count ? g->protocols[row] : 0;
        }
        *protocol = chosen;
        if (chosen) ProtocolInit(chosen);
    }
    if (dialog_is_open(dialog)) dispose_dialog(dialog);
    return result;
}

// ---- the game password question ---------------------------------------------------------

enum
{
    _game_password_ok_item = 1,
    _game_password_cancel_item = 2,
    _game_password_field_item = 3,
    MAXIMUM_GAME_PASSWORD_LENGTH = 31,
};

// Asks for a game's password and returns true with the typed text only when OK is pressed. The
// password is emptied first, so a false return leaves it empty.
bool query_for_game_password(char *password, size_t size)
{
    if (!password || !size) return false;
    password[0] = 0;
    static const dialog_item_requirement items[] = {{_game_password_ok_item, BUTTON_CONTROL_TAG},
                                                    {_game_password_cancel_item, BUTTON_CONTROL_TAG},
                                                    {_game_password_field_item, EDITTEXT_CONTROL_TAG}};
    dialog_data *dialog = open_dialog_with_items(GAME_PASSWORD_DIALOG_TAG, networking_dialog_flags(), items, 3,
                                                 (file_tag)NONE);
    if (!dialog) return false;
    // The field takes 31 characters, which `typed` holds with its terminator; the copy into the
    // caller's buffer is cut to `size`.
    set_bitmap_dialog_edit_item_maximum_length(dialog, _game_password_field_item, MAXIMUM_GAME_PASSWORD_LENGTH);
    set_default_dialog_item(dialog, _game_password_ok_item);
    set_dialog_cancel_item(dialog, _game_password_cancel_item);
    int16_t hit = NONE;
    // Runs until OK or Cancel is pressed or the dialog closes; any other hit loops again, and a
    // NONE on a closed dialog breaks out.
    while (dialog_is_open(dialog) && hit != _game_password_ok_item && hit != _game_password_cancel_item)
        if ((hit = network_modal_dialog(dialog)) == NONE && !dialog_is_open(dialog)) break;
    // OK counts only while the dialog is still open, since the field must be read from it.
    const bool accepted = hit == _game_password_ok_item && dialog_is_open(dialog);
    if (accepted)
    {
        char typed[MAXIMUM_GAME_PASSWORD_LENGTH + 1] = "";
        get_bitmap_dialog_edit_item_text(dialog, _game_password_field_item, typed, sizeof(typed));
        strlcpy(password, typed, size);
    }
    if (dialog_is_open(dialog)) dispose_dialog(dialog);
    return accepted;
}
