// Chat, dot commands and the chat back log.  See vesk_chat.h.

#include "vesk_networking/vesk_chat.h"

#include <cctype>
#include <cstring>

#include "bitmap_dialogs/chat_list_control.h"
#include "bitmap_dialogs/edittext_control.h"
#include "bitmap_dialogs/list_control.h"
#include "bitmap_dialogs/player_list_control.h"
#include "cseries/cstrings.h"
#include "cseries/log.h"
#include "game_hooks.h"
#include "game_preferences.h"
#include "lobby_procedures.h"
#include "gameplay_versions.h"
#include "monster_initializers.h"
#include "networking/network_constants.h"
#include "players.h"
#include "tag_files/plugins.h"
#include "vesk/string_lists.h"
#include "vesk_networking/netgame_setup.h"
#include "vesk_networking/network_packets.h"
#include "vesk_networking/vesk_networking.h"
#include "vesk_networking/vesk_packets.h"
#include "vesk_networking/vesk_server.h"
#include "vesk_networking/vesk_teams.h"
#include "version.h"

// CHAT_NOTICE_SIZE bounds each dot command's notice, and slprintf cuts longer text.
// CHAT_EDIT_LINE_SIZE bounds the line read from the edit item. MAXIMUM_LISTED_PLUGINS sizes the
// index array passed to tag_file_plugins_decode and caps the loop over it.
enum
{
    CHAT_NOTICE_SIZE = 256, // a formatted notice: 255 characters and the terminator
    CHAT_EDIT_LINE_SIZE = 256,
    VERSION_NAME_GAMEPLAY_VERSION = CURRENT_VERSION_IDENTIFIER,
    CHAT_PLUGIN_TYPE = 1,
    MAXIMUM_LISTED_PLUGINS = 16,
};

// The back log has this one instance: every add, visit, empty and text-field call below works on
// the same ring.
static struct
{
    chat_back_log ingame_chat_log;
} vesk_chat_globals;

// ---- appearances --------------------------------------------------------------------

// The players as every machine's player list shows them.  Every machine
// computes the same from the same list, so the host can stamp a relayed line
// with what receivers look for.
static int16_t shown_players(new_player_data *players)
{
    // Fills `players` and returns how many are shown; every caller passes an array of
    // MAXIMUM_NET_GAME_PLAYERS.
    return get_shown_net_players(players, get_net_player_count());
}

static chat_appearance appearance_of(const player_appearance_data &shown)
{
    chat_appearance appearance;
    // Zeroed first, so the bytes after the name and the unset fields are always 0, and two
    // appearances built from the same listed player compare equal in player_with_appearance.
    memset(&appearance, 0, sizeof(appearance));
    strlcpy_field(appearance.player_name, sizeof(appearance.player_name), shown.name, sizeof(shown.name));
    appearance.red = shown.primary_color.red;
    appearance.green = shown.primary_color.green;
    appearance.blue = shown.primary_color.blue;
    return appearance;
}

// The appearance the player list shows for `player_id`; false when not listed.
static bool shown_appearance_of(int32_t player_id, chat_appearance *appearance)
{
    new_player_data players[MAXIMUM_NET_GAME_PLAYERS];
    const int16_t count = shown_players(players);
    for (int16_t i = 0; i < count; ++i)
    {
        // Matched by unique_identifier; the first listed match is used.
        if (players[i].unique_identifier != player_id) continue;
        *appearance = appearance_of(players[i].appearance);
        return true;
    }
    return false;
}

// The listed player the appearance belongs to; NONE when nobody matches.
static int32_t player_with_appearance(const chat_appearance *appearance)
{
    new_player_data players[MAXIMUM_NET_GAME_PLAYERS];
    const int16_t count = shown_players(players);
    for (int16_t i = 0; i < count; ++i)
    {
        // Rebuilt exactly as appearance_of builds it for sending, so a line the host stamped
        // matches the same listed player here. Two players with equal name and colour resolve to
        // the first one in the list.
        const chat_appearance shown = appearance_of(players[i].appearance);
        if (strncmp(shown.player_name, appearance->player_name, sizeof(shown.player_name)) == 0 &&
            shown.red == appearance->red && shown.green == appearance->green && shown.blue == appearance->blue)
            return players[i].unique_identifier;
    }
    return NONE;
}

// ---- sending ----------------------------------------------------------------------------

void send_chat_text(const chat_appearance *appearance, const char *text, int32_t to, uint16_t flags, int16_t type,
                    int16_t identifier)
{
    // Without a game, an appearance or a text the call quietly sends nothing.
    net_game_data *game = get_vesk_net_globals()->game;
    if (!game || !appearance || !text) return;
    // The receiver must fit the packet's one-byte field, where kSendToAllPlayers is the highest
    // value allowed; a failed assertion returns without sending.
    if (!VASSERT(to >= 0 && to <= kSendToAllPlayers, "a chat line to a player id above 255")) return;
    uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
    // A line that build_chat_packet cannot fit into one packet is dropped.
    if (!build_chat_packet(packet, sizeof(packet), appearance, (uint8_t)to, flags, type, identifier, text)) return;
    net_send(game, packet, 0);
}

void autohost_send_chat_text(const char *text)
{
    chat_appearance appearance;
    memset(&appearance, 0, sizeof(appearance));
    // The autohost is not a listed player. relay_chat keeps a request's own appearance only when
    // the sender is the local player, so this appearance, with the name alone and all colour bytes
    // 0, can pass only on the host.
    strlcpy(appearance.player_name, "Autohost", sizeof(appearance.player_name));
    send_chat_text(&appearance, text, NET_HOST_PLAYER_ID, _chat_packet_relay_request_flag, _broadcast_chat_message,
                   NONE);
}

void send_local_chat_text(const char *text, int16_t type, int16_t identifier)
{
    chat_appearance appearance;
    // The host checks a request against the listed appearance, so a local player that is not
    // listed sends nothing and leaves a log line.
    if (!shown_appearance_of(get_local_player_id(), &appearance))
    {
        log_message(__FILE__, __LINE__, "a chat line is not sent: the local player is not listed");
        return;
    }
    // Every line from this machine goes to the host as a relay request, and the host sends the
    // copies.
    send_chat_text(&appearance, text, NET_HOST_PLAYER_ID, _chat_packet_relay_request_flag, type, identifier);
}

static void add_notice(dialog_data *dialog, const char *text)
{
    // A notice uses the motd style, with no name and no colour.
    add_chat_text_full(dialog, CHAT_DIALOG_CHAT_LIST_ITEM, _motd_chat_message_type, nullptr, nullptr, text, false);
}

// Adapts add_notice to chat_notice_procedure; the context is the dialog itself.
static void notice_to_dialog(void *context, const char *text) { add_notice((dialog_data *)context, text); }

enum
{
    // The number of net_process passes tell_player_removed_by_host runs before the removal empties
    // the player's queues.
    REMOVAL_NOTICE_PASSES = 4,
};

static struct
{
    int32_t removed_player_id; // the host's last removal; NONE: none
    char line_from_host[CHAT_ENTRY_TEXT_SIZE];
    // Indexed by player id, so only ids 0 through MAXIMUM_PLAYER_ID are stored; out-of-range ids
    // are ignored when noted and read back as 0.
    uint8_t reason_told[MAXIMUM_PLAYER_ID + 1]; // player_departure_reason by player id; 0: none
} departure_globals = {NONE, "", {}};

void note_departure_told(int32_t player_id, int32_t reason)
{
    if (player_id >= 0 && player_id <= MAXIMUM_PLAYER_ID) departure_globals.reason_told[player_id] = (uint8_t)reason;
}

int32_t departure_told(int32_t player_id)
{
    return player_id >= 0 && player_id <= MAXIMUM_PLAYER_ID ? departure_globals.reason_told[player_id] : 0;
}

// Writing 0 means no reason is on record, so announce_player_departure will speak of this player
// again.
void forget_departure_told(int32_t player_id) { note_departure_told(player_id, 0); }

static void show_network_notice(const char *text);

void announce_player_departure(const new_player_data *departed)
{
    // Nothing is said when the local player leaves, or when a reason was already told for this id.
    if (!departed || departed->unique_identifier == get_local_player_id() ||
        departure_told(departed->unique_identifier))
        return;
    char name[PLAYER_NAME_SIZE];
    strlcpy_field(name, sizeof(name), departed->appearance.name, sizeof(departed->appearance.name));
    // A removal marked by tell_player_removed_by_host is worded once and then cleared, so the same
    // player's later departure reads "left".
    const bool removed = departed->unique_identifier == departure_globals.removed_player_id;
    if (removed) departure_globals.removed_player_id = NONE;
    char text[CHAT_ENTRY_TEXT_SIZE];
    slprintf(text, sizeof(text), removed ? "%s was removed from the game." : "%s left the game.",
             name[0] ? name : "A player");
    // A peer joining and leaving in a loop would write a line each time:
    // each named player's once, then counted; the unnamed share one record.
    const int32_t subject = name[0] ? (int32_t)departed->unique_identifier : REPEATED_LOG_SUBJECTS;
    LOG_REPEATED_OF_KIND(subject, REPEATED_LOG_SUBJECTS + 1, "notice: %s", text);
    show_network_notice(text);
}

void tell_player_removed_by_host(int32_t player_id)
{
    // Set before the range and listing checks, so the departure is worded as a removal even when
    // no line could be sent.
    departure_globals.removed_player_id = player_id;
    chat_appearance appearance;
    if (player_id < 0 || player_id > MAXIMUM_PLAYER_ID || !shown_appearance_of(get_local_player_id(), &appearance))
        return;
    // Straight to the player, not relayed: the relay would find it gone.
    send_chat_text(&appearance, "The host removed you from the game.", player_id, 0, _directed_chat_message,
                   (int16_t)player_id);
    // Its removal empties its queues: the line is sent on its way first (a
    // few passes carry it from the host's own player to the player's stream).
    if (net_game_data *game = get_vesk_net_globals()->game)
        for (int32_t pass = 0; pass < REMOVAL_NOTICE_PASSES; ++pass) net_process(game);
}

const char *last_line_from_host_to_me(bool forget)
{
    if (forget) departure_globals.line_from_host[0] = 0;
    return departure_globals.line_from_host;
}

// The notice in the set-up's chat, or on the console of a running game, and
// in the back log; not in the log.
static void show_network_notice(const char *text)
{
    // A set-up dialog that has a chat list takes the notice first. Otherwise only a running game
    // prints it to the console, and in any other state it reaches only the back log.
    const vesk_networking_globals *net = get_vesk_net_globals();
    if (net->configure_dialog && dialog_has_item(net->configure_dialog, CHAT_DIALOG_CHAT_LIST_ITEM))
        add_notice(net->configure_dialog, text);
    else if (net->state == _net_game_in_progress)
    {
        if (const print_to_console_procedure print = get_print_to_console_procedure()) print(text);
    }
    add_chat_to_back_log(_motd_chat_message_type, nullptr, nullptr, text);
}

void add_network_notice(const char *text)
{
    // Null or empty text: nothing is logged or shown.
    if (!text || !text[0]) return;
    log_message(__FILE__, __LINE__, "notice: %s", text);
    show_network_notice(text);
}

bool send_chat_or_dot_command(dialog_data *dialog)
{
    if (!dialog) return false;
    char line[CHAT_EDIT_LINE_SIZE];
    get_bitmap_dialog_edit_item_text(dialog, CHAT_DIALOG_EDIT_ITEM, line, (int32_t)sizeof(line));
    // An empty line returns false and leaves the edit item as it is.
    if (!line[0]) return false;
    // A dot command that the game chat knows runs locally and is never sent.
    if (!run_chat_dot_command(line, dialog, notice_to_dialog, dialog))
    {
        const int16_t list = CHAT_DIALOG_PLAYER_LIST_ITEM;
        // The selected row picks the receivers. No row sends to everybody, a team row sends to
        // that team's captain id, and a player row sends to that player.
        const int16_t row = bitmap_get_listbox_value(dialog, list);
        int32_t captain = NONE;
        // A dot and a letter with nothing selected go to the lobby room,
        // which knows the lobby's commands; without the lobby they are chat.
        if (row < 0 && line[0] == '.' && isalpha((unsigned char)line[1]) && lobby_send_room_chat_command(line))
        {
            // the lobby room took it
        }
        else if (row < 0)
            send_local_chat_text(line, _broadcast_chat_message, NONE);
        else if (player_list_item_is_team(dialog, list, row, &captain))
            send_local_chat_text(line, _team_chat_message, (int16_t)captain);
        else
        {
            send_local_chat_text(line, _directed_chat_message, (int16_t)get_player_list_item_id(dialog, list, row));
            // After a directed line, an unlocked selection is cleared so the next line goes to
            // everybody. In the set-up dialog the boot and remove-from-team buttons are disabled,
            // since they act on the selection.
            if (!player_list_selection_is_locked(dialog, list))
            {
                bitmap_clear_selections(dialog, list);
                if (dialog == get_vesk_net_globals()->configure_dialog)
                {
                    bitmap_set_item_enabled(dialog, _netgame_setup_boot_item, false);
                    bitmap_set_item_enabled(dialog, _netgame_setup_remove_from_team_item, false);
                }
            }
        }
    }
    // The edit item is emptied and true is returned for any non-empty line, whether it was sent,
    // run as a command or taken by the lobby.
    set_bitmap_dialog_edit_item_text(dialog, CHAT_DIALOG_EDIT_ITEM, "");
    return true;
}

// ---- receiving ----------------------------------------------------------------------------

static void relay_chat(const chat_packet *request, const char *text)
{
    // The header's `from` names the requester. The line itself carries the appearance that
    // receivers show and match.
    const int32_t sender = request->header.from;
    chat_appearance appearance = request->player;
    // The host's own player is trusted; anybody else speaks with the
    // appearance the player list shows for it.
    if (sender != get_local_player_id() && !shown_appearance_of(sender, &appearance))
    {
        log_game_packet_refusal(sender, _game_refusal_unknown_player, "a chat line from a player not listed");
        return;
    }
    // The copies are the sender's to pay for: each receiver gets at most one.
    if (sender != get_local_player_id() && !player_share_takes_relayed_packet(sender, request->header.messageLen))
        return;
    // Copied out before the relay lambda, which sends each copy with this type and identifier.
    const int16_t type = request->type, identifier = request->identifier;
    // A line never stands before what a receiver's link still has to carry:
    // a receiver that is behind is skipped, that receiver alone, the
    // sender's share paid once.
    net_game_data *const game = get_vesk_net_globals()->game;
    const auto relay = [&](int32_t to) {
        if (sender != get_local_player_id() && net_player_link_is_behind(game, to))
        {
            LOG_REPEATED_OF_SUBJECT(to, "a chat line of player %d to %d skipped: the receiver's link is behind",
                                    (int)sender, (int)to);
            return;
        }
        send_chat_text(&appearance, text, to, 0, type, identifier);
    };
    switch (type)
    {
    case _broadcast_chat_message:
        // One copy to everybody while every link keeps up; else one to each
        // listed player whose link does.
        if (sender == get_local_player_id() || !net_player_link_is_behind(game, kSendToAllPlayers))
            relay(kSendToAllPlayers);
        else
            for (int16_t i = 0; i < get_net_player_count(); ++i) relay(get_net_player(i)->unique_identifier);
        break;
    case _directed_chat_message:
        // The target gets a copy only if it is listed. The sender gets its own copy unless it
        // wrote to itself, so one copy reaches it either way.
        if (find_net_player_index(identifier) >= 0) relay(identifier);
        if (identifier != sender) relay(sender);
        break;
    case _team_chat_message:
    {
        // Example: sender 3 writes to captain 5's team of players 5 and 7. Copies go to 5 and 7,
        // and then to 3, because the sender is not on that team.
        bool sender_reached = false;
        for (int16_t i = 0; i < get_net_player_count(); ++i)
        {
            const new_player_data *player = get_net_player(i);
            if (player->team_captain_identifier != identifier) continue;
            relay(player->unique_identifier);
            sender_reached = sender_reached || player->unique_identifier == sender;
        }
        if (!sender_reached) relay(sender);
        break;
    }
    default:
        LOG_REPEATED_OF_SUBJECT(sender, "halt: a chat line of unknown type %d from player %d", type, (int)sender);
        // A line of an unknown type is sent back to the sender alone.
        relay(sender);
        break;
    }
}

static void deliver_chat(const chat_packet *delivered, const char *text)
{
    // The sender is found by appearance, not by header.from, because delivered lines all come from
    // the host. An appearance that matches nobody gives NONE, and the line is not marked local.
    const int32_t sender = player_with_appearance(&delivered->player);
    const bool local = sender != NONE && sender == get_local_player_id();
    // A team line gets the team style and a broadcast the normal style; every other type, directed
    // included, gets the directed style.
    const int16_t style = delivered->type == _team_chat_message        ? _team_chat_message_type
                          : delivered->type == _broadcast_chat_message ? _normal_chat_message_type
                                                                       : _directed_chat_message_type;
    char name[CHAT_ENTRY_NAME_SIZE];
    strlcpy_field(name, sizeof(name), delivered->player.player_name, sizeof(delivered->player.player_name));
    const rgb_color color = {delivered->player.red, delivered->player.green, delivered->player.blue, 0};
    // Shown in the configure dialog only while it is open, but always stored in the back log.
    if (dialog_data *dialog = get_vesk_net_globals()->configure_dialog)
        add_chat_text_full(dialog, CHAT_DIALOG_CHAT_LIST_ITEM, style, name, &color, text, local);
    add_chat_to_back_log(style, name, &color, text);
    // What the host said to this player alone is what a player removed from
    // the game is shown as it lands back in the menus.
    if (delivered->type == _directed_chat_message && sender == NET_HOST_PLAYER_ID && !local)
        strlcpy(departure_globals.line_from_host, text, sizeof(departure_globals.line_from_host));
}

bool chat_relay_is_heeded(uint16_t what)
{
    // Only chat packets are filtered, and they are heeded only while the game is being configured;
    // every other packet kind is always heeded.
    return what != _chat_packet || get_vesk_net_globals()->state == _net_configuring_game;
}

void handle_chat_packet(void *packet)
{
    if (!packet) return;
    const chat_packet *chat = (const chat_packet *)packet;
    const int32_t from = chat->header.from;
    // Null when the packet's text is not terminated; such a packet is refused and logged.
    const char *shifted = extract_text_from_chat_packet(packet);
    if (!shifted)
    {
        log_game_packet_refusal(from, _game_refusal_malformed, "a chat packet without a terminated text");
        return;
    }
    const vesk_networking_globals *net = get_vesk_net_globals();
    if (net->state != _net_configuring_game)
    {
        // In a running game chat travels as chat commands.
        if (net->state != _net_game_in_progress)
            LOG_REPEATED("Got a chat packet in an unacceptable state! %d", net->state);
        return;
    }
    if (chat->flags & _chat_packet_relay_request_flag)
    {
        // A relay request that reaches a machine that is not the host is dropped without a log
        // line.
        if (!local_player_is_network_originator()) return; // requests are the host's
        // A relayed text is decoded into a buffer as large as a packet, while a delivered one is
        // cut at MAXIMUM_SHOWN_CHAT_TEXT_LENGTH characters.
        char text[MAXIMUM_SINGLE_PACKET_SIZE];
        decode_chat_text(shifted, text, (int32_t)sizeof(text));
        relay_chat(chat, text);
        return;
    }
    // A delivered line comes from the host alone: a player that sends one
    // directly would choose its own appearance.
    if (from != NET_HOST_PLAYER_ID)
    {
        log_game_packet_refusal(from, _game_refusal_not_allowed, "a delivered chat line not from the host");
        return;
    }
    char text[MAXIMUM_SHOWN_CHAT_TEXT_LENGTH + 1];
    decode_chat_text(shifted, text, (int32_t)sizeof(text));
    deliver_chat(chat, text);
}

// ---- dot commands -----------------------------------------------------------------------

namespace {

struct dot_context
{
    chat_dot_place place;
    chat_notice_procedure notice;
    void *context;

    // Each command's output goes through the caller's procedure, so the same command can write
    // into the game chat or the lobby chat.
    void say(const char *text) const { notice(context, text); }
};

const net_game_description *current_description(void)
{
    return &get_vesk_net_globals()->current_game_description;
}

// Each fixed phrase passes through translate_string before it is formatted.
const char *tr(const char *text) { return translate_string(text); }

void dot_version(const dot_context &dot)
{
    char text[CHAT_NOTICE_SIZE];
    slprintf(text, sizeof(text), "%s |i%s|p (%s).", tr("You are using"),
             get_version_string(VERSION_NAME_GAMEPLAY_VERSION, true), VESK_VERSION_STRING);
    dot.say(text);
}

void dot_count(const dot_context &dot)
{
    char text[CHAT_NOTICE_SIZE];
    slprintf(text, sizeof(text), "%s: %d / %d", tr("Players in game"), (int)get_net_player_count(),
             (int)current_description()->parameters.maximum_players);
    dot.say(text);
}

void dot_host(const dot_context &dot)
{
    // Says nothing when no listed player has the host's id.
    const int16_t index = find_net_player_index(NET_HOST_PLAYER_ID);
    if (index < 0) return;
    // One byte more than the name field, so a name that fills all PLAYER_NAME_SIZE bytes still
    // gets its terminator.
    char name[PLAYER_NAME_SIZE + 1];
    strlcpy_field(name, sizeof(name), get_net_player(index)->appearance.name, PLAYER_NAME_SIZE);
    char text[CHAT_NOTICE_SIZE];
    slprintf(text, sizeof(text), "%s: %s", tr("Game host"), name);
    dot.say(text);
}

void dot_plugins(const dot_context &dot)
{
    int16_t indexes[MAXIMUM_LISTED_PLUGINS];
    int32_t count = 0;
    // Fills `indexes` and `count` from the current description's plugin data; the loop stops at
    // MAXIMUM_LISTED_PLUGINS even when `count` is larger.
    tag_file_plugins_decode(indexes, &count, current_description()->parameters.plugin_data, nullptr, nullptr, 0);
    bool listed = false;
    for (int32_t i = 0; i < count && i < MAXIMUM_LISTED_PLUGINS; ++i)
    {
        const plugin_datum *plugin = get_plugin_data(indexes[i]);
        // Only plug-ins of CHAT_PLUGIN_TYPE are listed; an index without plug-in data is skipped.
        if (!plugin || plugin->type != CHAT_PLUGIN_TYPE) continue;
        // The heading is said once, just before the first listed plug-in, so an empty list says
        // only the closing line.
        if (!listed) dot.say(tr("Active Plugins:"));
        listed = true;
        // A plug-in that offers no maps is marked.
        const bool offers_maps = plugin->solo_entry_point_count || plugin->multiplayer_entry_point_count;
        char name[TAG_NAME_SIZE + 1];
        strlcpy_field(name, sizeof(name), plugin->name, sizeof(plugin->name));
        char text[CHAT_NOTICE_SIZE];
        slprintf(text, sizeof(text), "  %s%s\r", offers_maps ? "" : "\xC6 ", name);
        dot.say(text);
    }
    if (!listed) dot.say(tr("No plugins are currently active."));
}

void dot_info(const dot_context &dot)
{
    // .info says, in order, the game name, the host, the password notice, the count, the plug-ins
    // and the version.
    const net_game_description *description = current_description();
    char name[NET_GAME_NAME_SIZE + 1];
    strlcpy_field(name, sizeof(name), description->name, sizeof(description->name));
    char text[CHAT_NOTICE_SIZE];
    slprintf(text, sizeof(text), "%s: %s", tr("Game name"), name);
    dot.say(text);
    dot_host(dot);
    if (description->flags & _net_game_has_password_flag) dot.say(tr("Game password has been set."));
    dot_count(dot);
    dot_plugins(dot);
    dot_version(dot);
}

void say_user_id(const dot_context &dot, const new_player_data &player, uint32_t id)
{
    char name[PLAYER_NAME_SIZE + 1];
    strlcpy_field(name, sizeof(name), player.appearance.name, PLAYER_NAME_SIZE);
    char text[CHAT_NOTICE_SIZE];
    slprintf(text, sizeof(text), "%s|p %s %d (0x%x)", name, tr("is user ID"), (int)id, (unsigned)id);
    dot.say(text);
}

// In the lobby every row is a user: the row's identifier is the user ID.
void lobby_userid(const dot_context &dot)
{
    dialog_data *dialog = dot.place.dialog;
    const int16_t list = dot.place.player_list_item;
    // A user ID of 0 is read as no selection, and the question is asked instead.
    const uint32_t id = dialog ? get_selected_player_user_id(dialog, list) : 0;
    new_player_data player;
    if (id == 0 || !get_player_from_list_by_id(dialog, list, id, &player))
    {
        dot.say(tr("Get whose userid?"));
        return;
    }
    say_user_id(dot, player, id);
    // The selection is cleared after the answer unless the list locks it.
    if (!player_list_selection_is_locked(dialog, list)) bitmap_clear_selections(dialog, list);
}

void dot_userid(const dot_context &dot)
{
    if (dot.place.lobby)
    {
        lobby_userid(dot);
        return;
    }
    // A negative lobby game id means the game is not hosted through the metaserver.
    if (netgame_lobby_game_id() < 0)
    {
        dot.say(tr("The .userid command can only be used in metaserver hosted games."));
        return;
    }
    dialog_data *dialog = dot.place.dialog;
    const int16_t list = dot.place.player_list_item;
    const int16_t row = dialog ? bitmap_get_listbox_value(dialog, list) : (int16_t)NONE;
    new_player_data player;
    // No selection, a team row or a row with no record each get the same refusal.
    if (row < 0 || player_list_item_is_team(dialog, list, row, nullptr) ||
        !get_player_from_list_by_id(dialog, list, get_player_list_item_id(dialog, list, row), &player))
    {
        dot.say(tr("The .userid command can only be used on a selected player."));
        return;
    }
    // Answers with the record's metaserver id, not with the row's identifier.
    say_user_id(dot, player, player.metaserver_player_id);
}

void dot_clear(const dot_context &dot)
{
    // Only the lobby knows .clear, and it resets the chat list named by the place.
    if (dot.place.dialog) reset_chat_text(dot.place.dialog, dot.place.chat_list_item);
}

void dot_vets(const dot_context &dot)
{
    // Only the host may ask, because the answer reads the description that is being edited.
    if (!local_player_is_network_originator())
    {
        dot.say(tr("You must be the game host to use the .vets command."));
        return;
    }
    // The edited description is read here, not the current one that the other commands use.
    const net_game_description *description = get_net_edited_game_description();
    const uint32_t options = description->parameters.option_flags;
    if (!(options & _game_option_allow_veterans_flag))
    {
        dot.say(tr("Veterans disabled."));
        return;
    }
    int32_t veterans = 0;
    get_monster_initializers(&veterans);
    // Veterans count as present only when the continuation flag is set and at least one
    // initializer exists.
    dot.say(veterans > 0 && (options & _game_option_continuation_flag) ? tr("Veterans enabled and present.")
                                                                        : tr("Veterans enabled; no veterans present."));
}

void dot_ping(const dot_context &dot)
{
    // Toggles the preference and marks the player list dirty, so it redraws with or without
    // latencies.
    get_game_preferences()->flags ^= _game_pref_show_player_latencies_flag;
    if (dot.place.dialog) set_dialog_item_dirty(dot.place.dialog, dot.place.player_list_item);
}

void dot_seeds(const dot_context &dot)
{
    const new_game_parameter_data &parameters = current_description()->parameters;
    char text[CHAT_NOTICE_SIZE];
    slprintf(text, sizeof(text), "%s: %d, Team: %d", tr("Random"), (int)parameters.random_seed,
             (int)parameters.initial_team_random_seed);
    dot.say(text);
}

void dot_help(const dot_context &dot)
{
    char text[CHAT_NOTICE_SIZE];
    // The list is fixed text and is not built from dot_commands.
    slprintf(text, sizeof(text), "%s: .count, .help, .host, .info, .ping, .plugins, .userid, .version, .vets",
             tr("Available commands"));
    dot.say(text);
}

// Bit flags, so one entry can be known in both chats.
enum : uint8_t
{
    IN_GAME = 1,  // the network game's set-up and endgame chat
    IN_LOBBY = 2, // the lobby's room chat
};

struct dot_command
{
    const char *word;
    uint8_t where;
    void (*run)(const dot_context &dot);
};

// Every dot command, once, with the chats that know it.
const dot_command dot_commands[] = {
    {".version", IN_GAME | IN_LOBBY, dot_version},
    {".userid", IN_GAME | IN_LOBBY, dot_userid},
    {".clear", IN_LOBBY, dot_clear},
    {".count", IN_GAME, dot_count},
    {".host", IN_GAME, dot_host},
    {".plugins", IN_GAME, dot_plugins},
    {".info", IN_GAME, dot_info},
    {".vets", IN_GAME, dot_vets},
    {".ping", IN_GAME, dot_ping},
    {".seeds", IN_GAME, dot_seeds},
    {".help", IN_GAME, dot_help},
};

const dot_command *find_dot_command(const char *line, bool lobby)
{
    if (!line) return nullptr;
    for (const dot_command &command : dot_commands)
        if ((command.where & (lobby ? IN_LOBBY : IN_GAME)) && strcmp(line, command.word) == 0) return &command;
    return nullptr;
}

} // namespace

bool is_chat_dot_command(const char *line, bool lobby) { return find_dot_command(line, lobby) != nullptr; }

bool run_chat_dot_command(const char *line, const chat_dot_place &place, chat_notice_procedure notice,
                          void *context)
{
    // Without a notice procedure no command runs, and false lets the caller send the line as chat.
    const dot_command *command = notice ? find_dot_command(line, place.lobby) : nullptr;
    if (!command) return false;
    command->run(dot_context{place, notice, context});
    return true;
}

chat_dot_place game_chat_dot_place(dialog_data *dialog)
{
    // The game chat's place: its chat list, its player list, and `lobby` false, so only IN_GAME
    // commands match.
    return chat_dot_place{dialog, CHAT_DIALOG_CHAT_LIST_ITEM, CHAT_DIALOG_PLAYER_LIST_ITEM, false};
}

bool run_chat_dot_command(const char *line, dialog_data *dialog, chat_notice_procedure notice, void *context)
{
    return run_chat_dot_command(line, game_chat_dot_place(dialog), notice, context);
}

void display_game_plugins(dialog_data *dialog)
{
    // Uses the same listing as .plugins, written into the dialog's chat list.
    if (dialog) dot_plugins(dot_context{game_chat_dot_place(dialog), notice_to_dialog, dialog});
}

// ---- the back log -------------------------------------------------------------------------

void add_chat_to_back_log(int16_t type, const char *name, const rgb_color *color, const char *text)
{
    chat_back_log *log = &vesk_chat_globals.ingame_chat_log;
    // An index outside the ring is reset to 0 before writing.
    if (log->index < 0 || log->index >= CHAT_BACK_LOG_SIZE) log->index = 0;
    chat_entry_record *entry = &log->chat_list[log->index];
    entry->type = (uint8_t)type;
    // When no colour is given, the slot keeps the colour it held before.
    if (color)
    {
        entry->player_color.red = color->red;
        entry->player_color.green = color->green;
        entry->player_color.blue = color->blue;
    }
    entry->player_color.flags = 0;
    entry->used = true;
    strlcpy(entry->name, name ? name : "", sizeof(entry->name));
    strlcpy(entry->text, text ? text : "", sizeof(entry->text));
    // `index` always names the next slot to write, which in a full ring is the oldest line.
    log->index = (log->index + 1) % CHAT_BACK_LOG_SIZE;
}

void add_console_chat_to_back_log(int32_t chat_mode, const char *player_name, const rgb_color *player_color,
                                  const char *text)
{
    // Any mode outside the chat styles, or the continuation type, is stored as a normal line.
    const bool style_known = chat_mode >= _normal_chat_message_type && chat_mode <= _team_chat_message_type &&
                             chat_mode != _chat_message_continuation_type;
    add_chat_to_back_log(style_known ? (int16_t)chat_mode : (int16_t)_normal_chat_message_type, player_name,
                         player_color, text);
}

void visit_chat_back_log(chat_entry_visitor visit, void *context)
{
    if (!visit) return;
    const chat_back_log *log = &vesk_chat_globals.ingame_chat_log;
    // From the slot after `index` round to the one before it: the slot at
    // `index` is the oldest line of a full ring and is not replayed.
    for (int32_t step = 1; step < CHAT_BACK_LOG_SIZE; ++step)
    {
        // Example: with index 3 the slots visited are 4 to the end, then 0, 1 and 2, from oldest
        // to newest, skipping slot 3.
        const chat_entry_record *entry = &log->chat_list[(log->index + step) % CHAT_BACK_LOG_SIZE];
        if (entry->used) visit(context, entry);
    }
}

namespace {
// Carries the dialog and item through the visitor's void pointer, because the captureless lambda
// below converts to a plain function pointer.
struct replay_target
{
    dialog_data *dialog;
    int16_t item;
};
} // namespace

void add_chat_text_from_back_log(dialog_data *dialog, int16_t item)
{
    if (!dialog) return;
    replay_target target{dialog, item};
    visit_chat_back_log(
        [](void *context, const chat_entry_record *entry) {
            const replay_target *target = (const replay_target *)context;
            add_chat_text_full(target->dialog, target->item, entry->type, entry->name, &entry->player_color,
                               entry->text, false);
        },
        &target);
}

void empty_chat_text_log(void)
{
    chat_back_log *log = &vesk_chat_globals.ingame_chat_log;
    // Emptying marks every slot unused, restarts the ring at slot 0 and clears the saved edit
    // line.
    for (chat_entry_record &entry : log->chat_list) entry.used = false;
    log->index = 0;
    log->text_field[0] = 0;
}

void store_text_field_string(dialog_data *dialog, int16_t item)
{
    if (!dialog) return;
    chat_back_log *log = &vesk_chat_globals.ingame_chat_log;
    // Saves the unsent edit line so that load_text_field_string can restore it into another
    // dialog.
    get_bitmap_dialog_edit_item_text(dialog, item, log->text_field, (int32_t)sizeof(log->text_field));
}

void load_text_field_string(dialog_data *dialog, int16_t item, bool caret_at_end)
{
    if (!dialog) return;
    const chat_back_log *log = &vesk_chat_globals.ingame_chat_log;
    set_bitmap_dialog_edit_item_text(dialog, item, log->text_field);
    if (caret_at_end)
    {
        // strnlen keeps the caret within the field even if the saved text has no terminator.
        const int32_t end = (int32_t)strnlen(log->text_field, sizeof(log->text_field));
        select_bitmap_dialog_edit_item_text(dialog, item, end, end);
    }
}

const chat_back_log *get_chat_back_log(void) { return &vesk_chat_globals.ingame_chat_log; }
