// Teams, the configuration relay and the game description while a network
// game is set up.  See vesk_teams.h.

#include "vesk_networking/vesk_teams.h"
#include "vesk_networking/vesk_join_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bitmap_dialogs/button_control.h"
#include "bitmap_dialogs/game_graphic_control.h"
#include "bitmap_dialogs/list_control.h"
#include "bitmap_dialogs/player_list_control.h"
#include "bitmap_dialogs/tabbed_button_control.h"
#include "cseries/cstrings.h"
#include "cseries/log.h"
#include "gameplay_versions.h"
#include "lobby_procedures.h"
#include "networking/network_constants.h"
#include "players.h"
#include "tag_files/plugins.h"
#include "tag_files/tag_files.h"
#include "player_data_tags.h"
#include "vesk_networking/netgame_setup.h"
#include "vesk_networking/network_game_entry.h"
#include "vesk_networking/network_packets.h"
#include "vesk_networking/vesk_netsync.h"
#include "vesk_networking/vesk_networking.h"
#include "vesk_networking/vesk_packets.h"
#include "vesk_random.h"

// Each reason selects a row of the refusal bitmap and is passed on as the log kind.
enum teams_refusal
{
    _refused_relay_from_client = 0, // a non-team item from a player other than the host's
    _refused_broadcast_from_client, // a broadcast not from the host's player
    _refused_description_from_client,
    _refused_malformed_description,
    NUMBER_OF_TEAMS_REFUSALS
};

// This is one bit per sender id (0..255) for each reason, all zero at start.
static struct vesk_teams_globals
{
    // One log line per sender and reason: a hostile peer cannot fill the log.
    uint8_t refusals_logged[NUMBER_OF_TEAMS_REFUSALS][256 / 8];
} vesk_teams_globals;

static void log_refusal_once(teams_refusal reason, uint8_t from, const char *text)
{
    // The byte is from / 8 and the bit is from % 8. For example, sender 19 uses byte 2 and bit 1
    // << 3 = 8. Once the bit is set, that sender and reason are not logged again.
    uint8_t &bits = vesk_teams_globals.refusals_logged[reason][from / 8];
    const uint8_t bit = (uint8_t)(1u << (from % 8));
    if (bits & bit) return;
    bits |= bit;
    LOG_REPEATED_OF_KIND(reason, NUMBER_OF_TEAMS_REFUSALS, "player %d: %s; dropped (logged once)", from, text);
}

static const char *host_or_client(void) { return local_player_is_network_originator() ? "HOST" : "CLIENT"; }

// The description the host decides on: its own editable one, else the current.
static const net_game_description *deciding_description(void)
{
    // originator_game_description is used when it exists, which is the host's editable copy.
    // Otherwise the received current description is used.
    const vesk_networking_globals *globals = get_vesk_net_globals();
    return globals->originator_game_description ? globals->originator_game_description
                                                : &globals->current_game_description;
}

// ---- the configuration relay ------------------------------------------------------

bool send_configuration_packet(bool to_host, int16_t item, int32_t param0)
{
    net_game_data *game = get_vesk_net_globals()->game;
    if (!game) return false;
    uint8_t packet[sizeof(configuration_packet)];
    // Requests go to the host with the request flag, and broadcasts go to everybody without it.
    // handle_configuration_packet branches on that flag.
    const uint8_t to = to_host ? (uint8_t)NET_HOST_PLAYER_ID : (uint8_t)kSendToAllPlayers;
    const uint16_t flags = to_host ? _configuration_packet_request_flag : 0;
    if (!build_configuration_packet(packet, sizeof(packet), to, flags, item, param0)) return false;
    return net_send(game, packet, 0);
}

void handle_configuration_packet(void *packet)
{
    if (!packet) return;
    const vesk_networking_globals *globals = get_vesk_net_globals();
    // Configuration packets count only while the game is being set up. In any other state they are
    // logged and dropped.
    if (globals->state != _net_configuring_game)
    {
        LOG_REPEATED("(%s): Got a configuration packet in state %d", host_or_client(), globals->state);
        return;
    }
    const configuration_packet *configuration = (const configuration_packet *)packet;
    const uint8_t from = configuration->header.from;
    if (!(configuration->flags & _configuration_packet_request_flag))
    {
        // The dialog acts as if the item had been pressed: only the host decides that.
        if (from != NET_HOST_PLAYER_ID)
        {
            log_refusal_once(_refused_broadcast_from_client, from, "a configuration broadcast not from the host");
            return;
        }
        // The game starts with the players listed at this point of the
        // host's stream, on every machine alike.
        if (configuration->item == _netgame_setup_game_starts_item || configuration->item == _netgame_setup_continue_item)
            freeze_game_start_roster();
        set_net_item_hit_via_network(configuration->item);
        return;
    }
    // Only the host acts on requests; a client drops them silently.
    if (!local_player_is_network_originator()) return; // requests are the host's
    // A team request is the only request any player may make. param0 is the captain's id to join,
    // or NONE to leave.
    if (configuration->item == TEAM_REQUEST_ITEM)
    {
        const bool teams_allowed =
            deciding_description()->parameters.option_flags & _game_option_allow_multiplayer_teams_flag;
        // Leaving (NONE) is accepted even when teams are off, so a player can still leave a team.
        // Joining is refused unless the deciding description allows teams.
        if (configuration->param0 != NONE && !teams_allowed) return;
        handle_join_team_request(from, configuration->param0);
        return;
    }
    // Every other request must come from the host's own player: a client cannot make the host
    // relay an item.
    if (from != NET_HOST_PLAYER_ID)
    {
        log_refusal_once(_refused_relay_from_client, from, "a configuration request only the host may make");
        return;
    }
    // The host settles its start roster before relaying a start or continue item. Every receiver
    // of the broadcast then freezes its roster at that point of the stream.
    if (configuration->item == _netgame_setup_game_starts_item || configuration->item == _netgame_setup_continue_item)
        fix_game_start_roster_as_the_host_starts();
    // The request is relayed unchanged, as a broadcast with the same item and param0.
    send_configuration_packet(false, configuration->item, configuration->param0);
}

// ---- teams --------------------------------------------------------------------------

static void publish(new_player_data player) { update_player_data(&player); }

// This counts the listed players whose captain is captain_id. A captain counts itself, because its
// own captain id is its id.
static int16_t count_team_members(int32_t captain_id)
{
    int16_t members = 0;
    for (int16_t i = 0; i < get_net_player_count(); ++i)
        if (get_net_player(i)->team_captain_identifier == captain_id) ++members;
    return members;
}

void disband_team(int32_t captain_id)
{
    // Publishing replaces list entries on the host: work from a copy.
    new_player_data players[MAXIMUM_NET_GAME_PLAYERS];
    const int16_t count = get_net_player_count();
    for (int16_t i = 0; i < count; ++i) players[i] = *get_net_player(i);
    for (int16_t i = 0; i < count; ++i)
    {
        // Every member of the team loses its captain and the lock, and each changed copy is
        // published on its own.
        if (players[i].team_captain_identifier != captain_id) continue;
        players[i].team_captain_identifier = NONE;
        players[i].team_is_locked = false;
        publish(players[i]);
    }
}

void handle_join_team_request(int32_t requester_id, int32_t captain_id)
{
    const int16_t requester_index = find_net_player_index(requester_id);
    if (requester_index < 0) return;
    new_player_data requester = *get_net_player(requester_index);

    if (captain_id == NONE)
    {
        const int32_t own_captain = requester.team_captain_identifier;
        if (own_captain == NONE) return;
        // A captain leaving, or a member leaving a two-player team, disbands the whole team, since
        // at most the captain would remain. For example, if id 7 leaves captain 5's team of 5 and
        // 7, then 5 is also reset.
        if (own_captain == requester_id || count_team_members(own_captain) == 2)
        {
            disband_team(own_captain);
            return;
        }
        // Otherwise only the requester leaves, and the team's lock is left as it was.
        requester.team_captain_identifier = NONE;
        publish(requester);
        return;
    }

    const int16_t target_index = find_net_player_index(captain_id);
    if (target_index < 0) return;
    new_player_data target = *get_net_player(target_index);
    // A locked team takes nobody, and that includes its own captain re-forming it.
    if (target.team_is_locked) return;
    // A target on no team becomes its own captain. If the requester chose itself, that is all it
    // asked for.
    if (target.team_captain_identifier == NONE)
    {
        target.team_captain_identifier = captain_id;
        publish(target);
        if (captain_id == requester_id) return; // it made itself a captain
    }
    else if (target.team_captain_identifier != captain_id)
        return; // a member of someone else's team
    // The requester is re-read after the publish above, because publishing can replace list
    // entries. For example, if A (id 3) asks to join B (id 5), who is on no team, B's captain
    // becomes 5, then A's becomes 5, and count_team_members(5) is 2.
    requester = *get_net_player(find_net_player_index(requester_id));
    requester.team_captain_identifier = captain_id;
    publish(requester);
}

static void enable_team_start_item(dialog_data *dialog)
{
    // The start item is managed only on the host's own setup dialog, and it is enabled as far as
    // enough players agree to start.
    if (dialog && dialog->tag == NETGAME_SETUP_DIALOG_TAG && local_player_is_network_originator())
        bitmap_set_item_enabled(dialog, _netgame_setup_start_item, enough_players_agree_to_start_game());
}

void handle_player_joined_setup(void)
{
    const vesk_networking_globals *globals = get_vesk_net_globals();
    refresh_netgame_player_list(globals->configure_dialog, globals->player_count);
    if (!local_player_is_network_originator() || !globals->originator_game_description) return;
    const uint32_t options = get_net_host_game_description()->parameters.option_flags;
    const uint32_t continued_series = _game_option_cooperative_flag | _game_option_allow_veterans_flag;
    // A continued series needs both the cooperative and the veterans options. Lacking either,
    // change_net_host_game_option_flags is called with 0 and the continuation flag.
    if ((options & continued_series) != continued_series)
        change_net_host_game_option_flags(0, _game_option_continuation_flag);
    // The rebroadcast sends the joiner the description, with newly chosen or set seeds and the
    // current tag checksums.
    synchronize_game_description();
    enable_team_start_item(globals->configure_dialog);
}

void handle_player_left_setup(const new_player_data *departed)
{
    const vesk_networking_globals *globals = get_vesk_net_globals();
    const int32_t captain = departed->team_captain_identifier;
    if (globals->state == _net_configuring_game && local_player_is_network_originator() && captain != NONE)
    {
        // The team dissolves when the departed player was its captain, or when exactly one listed
        // player still names that captain.
        const bool dissolves = captain == departed->unique_identifier || count_team_members(captain) == 1;
        new_player_data players[MAXIMUM_NET_GAME_PLAYERS];
        const int16_t count = get_net_player_count();
        for (int16_t i = 0; i < count; ++i) players[i] = *get_net_player(i);
        for (int16_t i = 0; i < count; ++i)
        {
            if (players[i].team_captain_identifier != captain) continue;
            // Every remaining member except the local player loses its agreement to play, unless
            // it is persistently ready, because the team it agreed in has changed.
            if (players[i].unique_identifier != get_local_player_id() && !players[i].persistent_ready)
                players[i].agreed_to_play = false;
            if (dissolves)
            {
                players[i].team_captain_identifier = NONE;
                players[i].team_is_locked = false;
            }
            publish(players[i]);
        }
    }
    dialog_data *dialog = globals->configure_dialog;
    if (!dialog) return;
    // The departed player leaves the dialog's list in any state, not only during configuration.
    delete_player_from_list_by_id(dialog, _netgame_setup_player_list_item, (uint32_t)departed->unique_identifier);
    // The endgame dialog, open while a player leaves, shows no description.
    if (dialog_has_item(dialog, _netgame_setup_game_item)) set_dialog_item_dirty(dialog, _netgame_setup_game_item);
    // The list is rebuilt from the remaining players only while the game is being set up.
    if (globals->state == _net_configuring_game) refresh_netgame_player_list(dialog, globals->player_count);
    enable_team_start_item(dialog);
}

teams_button_state get_teams_button_state(const new_player_data *players, int16_t count, int32_t local_id,
                                          int32_t selected_id, bool teams_allowed)
{
    const new_player_data *local = nullptr;
    const new_player_data *selected = nullptr;
    for (int16_t i = 0; i < count; ++i)
    {
        if (players[i].unique_identifier == local_id) local = &players[i];
        if (selected_id != NONE && players[i].unique_identifier == selected_id) selected = &players[i];
    }
    teams_button_state state = {false, 0};
    if (!local) return state;
    // caption_string indexes the captions: 0 is join, 1 is disband (the local player is a captain)
    // and 2 is leave (it is a member). The caption is set before the checks below, so a disabled
    // button still names the local player's team state.
    if (local->team_captain_identifier != NONE) state.caption_string = local->team_captain_identifier == local_id ? 1 : 2;
    if (!teams_allowed || (local->flags & _player_is_observer_flag)) return state;
    // A player on a team can always act, to disband or to leave. Otherwise it needs another
    // selected player who is unlocked and is either on no team or a captain.
    if (local->team_captain_identifier != NONE)
        state.enabled = true;
    else
        state.enabled = selected && selected != local && !selected->team_is_locked &&
                        (selected->team_captain_identifier == NONE ||
                         selected->team_captain_identifier == selected->unique_identifier);
    return state;
}

void enable_teams_button_if_appropriate(dialog_data *dialog)
{
    if (!dialog) return;
    const vesk_networking_globals *globals = get_vesk_net_globals();
    const int32_t local_id = get_local_player_id();
    const int16_t list = _netgame_setup_player_list_item;
    const bool teams_allowed = globals->current_game_description.parameters.option_flags &
                               _game_option_allow_multiplayer_teams_flag;
    const int32_t selected =
        bitmap_get_listbox_value(dialog, list) >= 0 ? (int32_t)get_selected_player_user_id(dialog, list) : NONE;
    teams_button_state state = {false, 0};
    // The button stays disabled, with the join caption, until the local player appears in the
    // dialog's list.
    if (player_id_in_list(dialog, list, (uint32_t)local_id))
        state = get_teams_button_state(globals->players, globals->player_count, local_id, selected, teams_allowed);
    bitmap_set_item_enabled(dialog, _netgame_setup_teams_item, state.enabled);
    static const char *const captions[] = {"Join Team", "Disband Team", "Leave Team"};
    // A non-empty entry from the networking strings is used. Otherwise the built-in caption at the
    // same index is used.
    const char *caption = get_networking_string(state.caption_string);
    set_button_control_name(dialog, _netgame_setup_teams_item, *caption ? caption : captions[state.caption_string]);
}

// While the endgame dialog shows a game's end, each player who played it
// wears the colours it played in: arbitrated again among those left after a
// departure, a later player would take the colours of one who left.
static void keep_colours_played_in(new_player_data *players, int16_t count)
{
    const vesk_networking_globals *globals = get_vesk_net_globals();
    const dialog_data *dialog = globals->configure_dialog;
    // Colours are kept only while an endgame dialog is the configure dialog. The setup dialog
    // shows the arbitrated colours.
    if (!dialog || (dialog->tag != NETWORK_ENDGAME_DIALOG_TAG && dialog->tag != NETWORK_ENDGAME_FALLBACK_DIALOG_TAG))
        return;
    // This is clamped to the snapshot array's size. At most 16 × 16 identifier comparisons follow.
    const int32_t played = std::min<int32_t>(globals->player_count_at_game_start, MAXIMUM_NET_GAME_PLAYERS);
    for (int16_t i = 0; i < count; ++i)
        for (int32_t j = 0; j < played; ++j)
        {
            const new_player_data &in_game = globals->players_at_game_start[j];
            if (in_game.unique_identifier != players[i].unique_identifier) continue;
            players[i].appearance.primary_color = in_game.appearance.primary_color;
            players[i].appearance.secondary_color = in_game.appearance.secondary_color;
        }
}

int16_t get_shown_net_players(new_player_data *players, int16_t count)
{
    const vesk_networking_globals *globals = get_vesk_net_globals();
    // The count is clamped to 0..min(player_count, MAXIMUM_NET_GAME_PLAYERS). For example, asking
    // for 20 with 5 players listed copies 5.
    count = std::max<int16_t>(0, std::min<int16_t>(count, std::min<int16_t>(globals->player_count,
                                                                             MAXIMUM_NET_GAME_PLAYERS)));
    memcpy(players, globals->players, sizeof(new_player_data) * (size_t)count);
    sort_new_player_data(players, count, false);
    arbitrate_player_appearances(players, count);
    // This step must come after arbitration, or the arbitrated colours would overwrite the ones
    // played in.
    keep_colours_played_in(players, count);
    return count;
}

void refresh_netgame_player_list(dialog_data *dialog, int16_t count)
{
    // A null dialog or a negative count leaves the list untouched.
    if (!dialog || count < 0) return;
    new_player_data players[MAXIMUM_NET_GAME_PLAYERS];
    count = get_shown_net_players(players, count);
    const int16_t list = _netgame_setup_player_list_item;
    for (int16_t i = 0; i < count; ++i)
    {
        const uint32_t id = (uint32_t)players[i].unique_identifier;
        const int16_t host = 2; // a version other than this program's is shown
        // A player already listed is updated in place, and a new one is appended. Players who left
        // are removed elsewhere, by handle_player_left_setup.
        if (player_id_in_list(dialog, list, id))
            set_player_data_in_list(dialog, list, &players[i], host, id);
        else
            add_player_to_list(dialog, list, &players[i], host, id, NONE, true);
    }
    if (dialog_has_item(dialog, _netgame_setup_game_item)) set_dialog_item_dirty(dialog, _netgame_setup_game_item);
}

// ---- the game description -----------------------------------------------------------

// Seeds chosen by the program rather than drawn (fix_network_game_seeds).
static struct
{
    // Once `fixed` is set, every later synchronization sends these same seeds instead of drawing
    // new ones.
    bool fixed;
    uint32_t random_seed;
    int16_t initial_team_random_seed;
} fixed_game_seeds;

void fix_network_game_seeds(uint32_t random_seed, int16_t initial_team_random_seed)
{
    fixed_game_seeds = {true, random_seed, initial_team_random_seed};
}

void synchronize_game_description(void)
{
    const vesk_networking_globals *globals = get_vesk_net_globals();
    // Only the host, and only one holding its own editable description, may broadcast.
    if (!VASSERT(local_player_is_network_originator(), "synchronize_game_description off the host")) return;
    if (!VASSERT(globals->originator_game_description, "the host has no description of its own")) return;
    net_game_description description = *get_net_host_game_description();
    // Every joiner checks that it plays on the same data.
    description.public_tags_checksum = tag_files_get_foundation_checksum();
    description.private_tags_checksum = tag_files_get_patch_checksum();
    if (fixed_game_seeds.fixed)
    {
        description.parameters.random_seed = fixed_game_seeds.random_seed;
        description.parameters.initial_team_random_seed = fixed_game_seeds.initial_team_random_seed;
    }
    else
    {
        // Without set seeds, each synchronization draws new ones, so every join or change reseeds
        // the game.
        reset_game_seeds(&description.parameters, "synchronize_game_description");
    }
    uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
    const bool built = build_vesk_game_description_packet(packet, sizeof(packet), kSendToAllPlayers, &description);
    set_net_originator_game_description(&description); // the new seeds and the has-password bit
    // A packet that cannot be built is only logged. The host still stores the description and
    // refreshes its own dialog and lobby entry.
    if (built)
        net_send(globals->game, packet, 0);
    else
        log_message(nullptr, -1, "the game description could not be sent");
    // The order is the originator copy, then the current copy, then the dialog refresh that reads
    // the current copy, then the lobby.
    set_net_current_game_description(&description);
    handle_game_description_updated();
    if (lobby_connected()) lobby_synchronize_game_description();
}

void handle_vesk_game_description_packet(void *packet)
{
    if (!packet) return;
    const vesk_networking_globals *globals = get_vesk_net_globals();
    // The host ignores the packet, since its current description was already set when it
    // synchronized.
    if (local_player_is_network_originator()) return; // the host's own broadcast
    if (globals->state != _net_configuring_game)
    {
        LOG_REPEATED("(%s): Got a game description packet in state %d", host_or_client(), globals->state);
        return;
    }
    const uint8_t from = ((const net_message_header *)packet)->from;
    if (from != NET_HOST_PLAYER_ID)
    {
        log_refusal_once(_refused_description_from_client, from, "a game description not from the host");
        return;
    }
    // Decoded over a copy of the current description and kept whole either
    // way, as a decoding straight into it would leave it.
    net_game_description received = globals->current_game_description;
    const bool decoded = game_description_packet_to_net_game_description(packet, &received);
    set_net_current_game_description(&received);
    if (!decoded)
    {
        log_refusal_once(_refused_malformed_description, from, "a malformed game description");
        return;
    }
    // Only a successful decode marks the description as changed and received.
    set_net_current_game_description_changed(true);
    set_net_game_description_received(true);
}

void handle_game_description_updated(void)
{
    const vesk_networking_globals *globals = get_vesk_net_globals();
    dialog_data *dialog = globals->configure_dialog;
    if (!dialog || dialog->tag != NETGAME_SETUP_DIALOG_TAG) return;
    const net_game_description *description = &globals->current_game_description;

    set_game_control_description(dialog, _netgame_setup_game_item, description);
    refresh_netgame_player_list(dialog, globals->player_count);

    int32_t plugins = 0;
    // The plugin tab (1) is enabled only when the description carries plugin data that decodes to
    // a positive count. Otherwise the plugin list is hidden and tab 0 is selected.
    const bool has_plugins = description->parameters.plugin_count > 0 &&
                             tag_file_plugins_decode(nullptr, &plugins, description->parameters.plugin_data,
                                                     nullptr, nullptr, 0) &&
                             plugins > 0;
    set_tab_enabled(dialog, _netgame_setup_tabs_item, 1, has_plugins);
    if (!has_plugins)
    {
        set_game_graphic_show_plugin_list(dialog, _netgame_setup_game_item, false);
        set_selected_tab(dialog, _netgame_setup_tabs_item, 0);
    }

    char reason[1024];
    if (is_net_game_valid(description, false, reason, sizeof(reason)))
    {
        // An earlier host names no data: not silently passed as the same.
        if (!local_player_is_network_originator() && !description->public_tags_checksum &&
            !description->private_tags_checksum)
            LOG_REPEATED("the host names no data (an earlier build): the data are not compared, only the game's "
                         "sync commands");
        close_missing_plugins_dialog();
        return;
    }
    // The host never leaves over its own description.
    if (local_player_is_network_originator()) return;
    new_player_data local;
    if (!get_local_player(&local)) return;
    const bool was_ready = local.agreed_to_play;
    // A ready client withdraws its agreement and processes the network at once, before the
    // join-failed dialog is shown.
    if (was_ready)
    {
        local.agreed_to_play = false;
        new_player_data published = local;
        update_player_data(&published);
        vesk_net_process();
    }
    // If the dialog returns false, the client leaves setup. If it returns true, a client that was
    // ready and is persistently ready becomes ready again.
    if (!do_join_game_failed_dialog(reason, description))
        set_net_item_hit_via_network(_netgame_setup_leave_item);
    else if (was_ready && local.persistent_ready)
    {
        local.agreed_to_play = true;
        update_player_data(&local);
    }
}

bool is_net_game_valid(const net_game_description *description, bool check_checksum, char *reason,
                       size_t reason_size)
{
    // With no reason buffer given, a small local buffer takes the messages, so every write below
    // has a target.
    char unused[8];
    if (!reason)
    {
        reason = unused;
        reason_size = sizeof(unused);
    }
    // The reason is emptied first, so a valid description leaves it empty.
    if (reason_size) reason[0] = 0;
    // Only the low 16 bits of the version are compared.
    const int32_t version = description->parameters.version & 0xFFFF;
    if (version == 2180 && description->parameters.buildnum == 0)
    {
        strlcpy(reason, "Join failed: The host is running an obsolete build of Vesk II 1.8.", reason_size);
        return false;
    }
    // Rules this program does not know (a newer host's) would stop it at the
    // start: it is refused now.  A plain 2151 is 1.5.1, as the start makes it.
    new_game_parameter_data rules = description->parameters;
    if (version == 2151) rules.option_flags |= _game_option_version_151_flag;
    // The version must lie in the joinable range and must also give a gameplay version for these
    // rules.
    if (version < MINIMUM_JOINABLE_VERSION_IDENTIFIER || version > MAXIMUM_JOINABLE_VERSION_IDENTIFIER ||
        compute_gameplay_version(&rules, -1) == NONE)
    {
        snprintf(reason, reason_size, "Game versions don't match. The game is being played using %s.\r",
                 get_version_string(version, true));
        return false;
    }
    // A lobby lists games of every data set; only one on the same foundation
    // tags can be played (the join-failed dialog gives the reason).
    if (check_checksum && lobby_connected() &&
        description->public_tags_checksum != tag_files_get_foundation_checksum())
    {
        describe_other_data(description->public_tags_checksum, 0, true, reason, reason_size);
        return false;
    }
    // The host names its data (its tags and its patches) in every kind of
    // game; other data would play another game.  0 is an older host's: not
    // known.
    if (describe_other_data(description->public_tags_checksum, description->private_tags_checksum, true, reason,
                            reason_size))
        return false;
    // Valid plugin data is the last condition. On failure, its decoder writes the reason.
    return tag_file_plugins_decode(nullptr, nullptr, description->parameters.plugin_data, nullptr, reason,
                                   (int32_t)reason_size);
}
