// The unit-order procedures: 'atta', 'gene', 'endg', 'end2'.

#include "unit_order_action_procs.h"

#include <cstring>

#include "action_proc_helpers.h"
#include "attack_ai.h"
#include "spatial_groups.h"
#include "game_time.h"
#include "gameplay_versions.h"
#include "map_action_engine.h"
#include "map_action_parameters.h"
#include "markers.h"
#include "mesh.h"
#include "monster_commands.h"
#include "monster_definitions.h"
#include "monster_lists.h"
#include "monster_owners.h"
#include "monsters.h"
#include "objects.h"
#include "game_ending.h"
#include "scoring.h"
#include "script_math.h"
#include "statistics.h"
#include "tag_files/data.h"
#include "unit_definitions.h"
#include "vesk_random.h"
#include "world.h"

// Runs the map scripts' unit orders: attack, general command, and the two ways of ending the game.
// Each action procedure reads its action's parameters by four-letter field and turns the named
// unit identifiers into indexes of used units. It then hands them to the command handlers in
// slices no larger than a per-command limit, which depends on current_gameplay_version. An attack
// tries these in turn: an all-nearby attack, a random listed point, a random listed object, then
// the chosen defenders. With charm the chosen defenders change hands instead of being targeted.
// The results are the map action engine's flags, zero where nothing succeeded.
enum
{
    MAXIMUM_SCRIPT_SUBJECTS = 400,
    MAXIMUM_POLYGON_POINTS = 256,
};

// The combined unit identifiers of `name` as indexes of used units, order kept.
static int32_t named_script_units(int32_t action_index, field_tag name, int16_t *indexes, int32_t maximum)
{
    int16_t identifiers[MAXIMUM_SCRIPT_SUBJECTS];
    // At most `maximum` identifiers are read into a buffer of MAXIMUM_SCRIPT_SUBJECTS, so callers
    // must not pass a larger `maximum`.
    const int32_t count = get_combined_map_action_parameter(action_index, name, _parameter_monster_identifier,
                                                            identifiers, maximum);
    // The returned count is the one the conversion reports, not the number of identifiers read.
    return monster_identifiers_to_monster_indexes(identifiers, indexes, count);
}

static int32_t command_limit(void)
{
    // The oldest table row, 1300, is the only version below 1301, so only 1.3 games use the older
    // per-command limit; 1400 and later use the current one.
    return current_gameplay_version < 1301 ? MAXIMUM_UNITS_PER_COMMAND_BEFORE_1301 : MAXIMUM_UNITS_PER_COMMAND;
}

// Not invisible, not ambient life, and not placed from a marker that is an
// invisible observer.
static bool unit_is_usable(const monster_data *monster)
{
    if (monster->extra_flags & (_monster_is_invisible_extra_flag | _monster_is_ambient_life_extra_flag)) return false;
    // A unit with no placing marker passes this check.
    const marker_data *marker = get_monster_marker(monster);
    return !marker || !(marker->flags & _marker_is_invisible_observer_flag);
}

static int16_t monster_class_of(const monster_data *monster)
{
    const monster_definition *definition = get_monster_definition(monster->type);
    // A type with no definition gives NONE rather than failing.
    return definition ? definition->monster_class : (int16_t)NONE;
}

// The attack point over ground, raised to the media surface where the cell
// carries media above the ground.
static world_point3d attack_point(world_point2d point)
{
    world_distance height = get_mesh_height(&point, _mesh_ground_height);
    // The cell is found by shifting each coordinate right by 9 bits, e.g. x = 1300 falls in column
    // 2.
    const mesh_cell *cell = get_mesh_cell(asr32(point.x, 9), asr32(point.y, 9));
    // Media only raise the point. Ground 100 with media at 160 gives 160; ground 200 with media at
    // 160 keeps 200. A cell without the media flags always keeps the ground height.
    if ((cell->flags & _mesh_cell_carries_media_flags) && height < cell->media_height) height = cell->media_height;
    return {point.x, point.y, height};
}

static uint32_t attack_location(int32_t action_index, int32_t attacker_count, const int16_t *attackers,
                                uint16_t flags, world_point3d point)
{
    command_attack_location_data data;
    // Zeroing the whole command means only the flags and the point reach the handler.
    memset(&data, 0, sizeof(data));
    data.flags = flags;
    data.point = point;
    handle_attack_location_command(get_map_action_identifier(action_index), &data, attacker_count, attackers);
    // Always reports success; the handler's outcome is not consulted.
    return _map_action_proc_succeeded_flag;
}

// 'wayp': the attackers attack one of the listed points, drawn at random.
// False when the action lists none; else `result` is the action's result.
static bool attack_listed_point(int32_t action_index, int32_t attacker_count, const int16_t *attackers, bool special,
                               uint32_t *result)
{
    map_action_parameter points;
    // With _return_empty_arrays_flag, a present but empty 'wayp' list is still found, so it ends
    // here with an error and result 0 instead of falling through to 'proj' and the defenders.
    if (!get_map_action_parameter(&points, action_index, _return_empty_arrays_flag, field('w', 'a', 'y', 'p'),
                                  _parameter_world_point2d))
        return false;
    if (points.count < 1)
    {
        map_action_error(action_index, "no points to attack!");
        *result = 0;
        return true;
    }
    world_point2d point;
    // The index is a random draw modulo the point count, e.g. 3 points and a draw of 7 pick point
    // 1.
    get_indexed_world_point2d_parameter(action_index, field('w', 'a', 'y', 'p'), &point, vesk_random() % points.count);
    map_action_debug(action_index, "attacking (%d, %d)", point.x, point.y);
    // Points are always marked as coming from a map action; `special` adds the special-ability
    // flag.
    uint16_t flags = _command_attack_location_from_map_action_flag;
    if (special) flags |= _command_attack_location_special_ability_flag;
    *result = attack_location(action_index, attacker_count, attackers, flags, attack_point(point));
    return true;
}

// 'proj': the attackers attack where one of the listed objects, drawn at random,
// stands.  False when the action lists none; else `result` is the action's result.
static bool attack_listed_object(int32_t action_index, int32_t attacker_count, const int16_t *attackers, bool special,
                                uint32_t *result)
{
    map_action_parameter objects;
    if (!get_map_action_parameter(&objects, action_index, _return_empty_arrays_flag, field('p', 'r', 'o', 'j'),
                                  _parameter_object_identifier))
        return false;
    if (objects.count < 1)
    {
        map_action_error(action_index, "no points to attack!");
        *result = 0;
        return true;
    }
    int16_t object_identifier;
    // Same draw as for points: a random value modulo the listed object count.
    get_indexed_short_integer_parameter(action_index, field('p', 'r', 'o', 'j'), _parameter_object_identifier,
                                        &object_identifier, vesk_random() % objects.count);
    datum_globals *array = get_object_array();
    // Linear scan of the whole object array for the first object with that identifier. When none
    // matches, the result is 0, yet true is returned, so the defenders are not tried.
    for (int32_t index = 0; index < array->count; index++)
    {
        const object_data *object = get_object(index);
        if (!object || object->identifier != object_identifier) continue;
        const world_point3d point = object->location.position;
        map_action_debug(action_index, "attacking (%d, %d, %d)", point.x, point.y, point.z);
        *result = attack_location(action_index, attacker_count, attackers,
                                  special ? _command_attack_location_special_ability_flag : 0, point);
        return true;
    }
    *result = 0;
    return true;
}

// The defenders: the named units, or all units of 'team' or of the 'type'
// opposed to the attackers, kept when they are inside the 'poly' polygon.
static int32_t choose_defenders(int32_t action_index, const int16_t *attackers, int16_t *defenders, int32_t limit)
{
    // Named units come first. The team and type filters then either fill an empty list from every
    // usable unit or narrow the named list. The polygon filter is applied last.
    int32_t defender_count = named_script_units(action_index, _common_field_name_object, defenders, limit);
    datum_globals *units = get_monster_array();
    int32_t team;
    // Only the first entry of the team restriction list is read.
    if (get_indexed_long_integer_parameter(action_index, _common_field_name_team_restriction_list, _parameter_integer,
                                           &team, 0))
    {
        if (defender_count == 0)
        {
            // Filling stops at `limit`, so when more units match, only those with the lowest
            // indexes are kept.
            for (int32_t index = 0; index < units->count && defender_count < limit; index++)
            {
                const monster_data *monster = get_monster_data(index);
                if (monster && unit_is_usable(monster) && monster->owner_team_index == team)
                    defenders[defender_count++] = (int16_t)index;
            }
        }
        else
        {
            int32_t kept = 0;
            for (int32_t i = 0; i < defender_count; i++)
            {
                const monster_data *monster = get_monster_data(defenders[i]);
                // Narrowing named units checks invisibility and team only, not the full
                // unit_is_usable test. It compacts in place, keeping order.
                if (!(monster->extra_flags & _monster_is_invisible_extra_flag) && monster->owner_team_index == team)
                    defenders[kept++] = defenders[i];
            }
            defender_count = kept;
        }
        map_action_debug(action_index, "%d defenders match team index %d", defender_count, team);
    }
    int32_t kind;
    if (get_indexed_long_integer_parameter(action_index, field('t', 'y', 'p', 'e'), _parameter_integer, &kind, 0))
    {
        // The attackers' team is taken from the first attacker alone.
        const int32_t attacker_team = get_monster_data(attackers[0])->owner_team_index;
        if (defender_count == 0)
        {
            for (int32_t index = 0; index < units->count && defender_count < limit; index++)
            {
                const monster_data *monster = get_monster_data(index);
                // When filling, the definition's class must equal 'type', and the attackers' own
                // team is excluded.
                if (monster && unit_is_usable(monster) && monster_class_of(monster) == kind &&
                    monster->owner_team_index != attacker_team)
                    defenders[defender_count++] = (int16_t)index;
            }
        }
        else
        {
            int32_t kept = 0;
            for (int32_t i = 0; i < defender_count; i++)
            {
                const monster_data *monster = get_monster_data(defenders[i]);
                if (monster->extra_flags & _monster_is_invisible_extra_flag) continue;
                const bool missile = monster_class_of(monster) == _monster_class_missile;
                // Narrowing named units reads 'type' differently: 0 keeps only missiles, and any
                // other value keeps only non-missiles. For example, type 3 on a named list keeps
                // every non-missile, whatever its class.
                if (kind == 0 ? missile : !missile) defenders[kept++] = defenders[i];
            }
            defender_count = kept;
        }
        map_action_debug(action_index, "%d defenders matching type %d", defender_count, kind);
    }
    map_action_parameter polygon;
    if (get_map_action_parameter(&polygon, action_index, 0, field('p', 'o', 'l', 'y'), _parameter_world_point2d))
    {
        world_point2d corners[MAXIMUM_POLYGON_POINTS];
        // The copy is capped at the buffer's MAXIMUM_POLYGON_POINTS corners.
        const int32_t corner_count = copy_map_action_parameter_values(&polygon, corners, MAXIMUM_POLYGON_POINTS);
        const bool closed = has_flag(action_index, field('c', 'l', 'p', 'o'));
        const bool reversed = has_flag(action_index, field('r', 'e', 'p', 'o'));
        int32_t kept = 0;
        for (int32_t i = 0; i < defender_count; i++)
        {
            const monster_data *monster = get_monster_data(defenders[i]);
            const object_data *object = get_object(monster->object_index);
            // A defender with no object, or an invisible one, is dropped here even if earlier
            // filters kept it.
            if (!object || (monster->extra_flags & _monster_is_invisible_extra_flag)) continue;
            const world_point2d at = {object->location.position.x, object->location.position.y};
            // A defender is kept when the test's answer differs from `reversed`, so 'repo' keeps
            // the units outside the polygon instead of those inside.
            if (point_in_polygon_test(&at, corners, corner_count, closed) != reversed) defenders[kept++] = defenders[i];
        }
        defender_count = kept;
        map_action_debug(action_index, "%d defenders inside geometry", defender_count);
    }
    return defender_count;
}

// Charm: each defender of another team and player whose type the attackers'
// player may own changes hands.  Succeeds when one did.
static uint32_t charm_defenders(int32_t action_index, const int16_t *attackers, const int16_t *defenders,
                                int32_t defender_count)
{
    const monster_data *first = get_monster_data(attackers[0]);
    // The charming team and player both come from the first attacker.
    const int8_t team_index = first->owner_team_index, player_index = first->owner_player_index;
    uint32_t result = 0;
    for (int32_t i = 0; i < defender_count; i++)
    {
        const monster_data *defender = get_monster_data(defenders[i]);
        // A defender sharing either the attackers' team or their player is skipped.
        if (!defender || defender->owner_team_index == team_index || defender->owner_player_index == player_index)
            continue;
        bool charmed = false;
        // A defender is charmable only when some unit definition belongs to the attackers' player
        // and has the defender's original type; the first match hands it over and ends the search.
        for (int32_t d = 0; d < unit_definitions.count && !charmed; d++)
        {
            const unit_definition *definition = get_unit_definition(d);
            if (!definition || definition->player_index != player_index ||
                definition->monster_type != defender->orig_type)
                continue;
            change_monster_owner(defenders[i], player_index, true);
            charmed = true;
            result = _map_action_proc_succeeded_flag;
        }
        if (!charmed)
            map_action_debug(action_index, "defender %s not charmable",
                             monster_definitions.tag_names && defender->type >= 0 &&
                                     defender->type < monster_definitions.maximum_count
                                 ? monster_definitions.tag_names[defender->type]
                                 : "?");
    }
    return result;
}

uint32_t attack_command_action_proc(int32_t action_index)
{
    int16_t attackers[MAXIMUM_SCRIPT_SUBJECTS];
    // Charm needs a version above 1510: at 1.5.1 or older the flag is ignored, and from 1600 on it
    // is honoured.
    const bool charm = current_gameplay_version > 1510 && has_flag(action_index, field('c', 'h', 'r', 'm'));
    int32_t attacker_count = named_script_units(action_index, _common_field_name_subject, attackers, MAXIMUM_SCRIPT_SUBJECTS);
    // Units under a player's control are dropped from an ordinary attack but kept for a charm.
    if (!charm) attacker_count = remove_monster_indexes_under_user_control(attackers, attacker_count);
    // With no attacker left, the action deactivates rather than reporting failure.
    if (attacker_count == 0) return _map_action_proc_deactivate_flag;

    // An attack on all nearby units ignores every other field and always succeeds.
    if (has_flag(action_index, field('_', 'a', 'l', 'l')))
    {
        map_action_debug(action_index, "attacking all nearby units");
        attack_ai_configuration configuration;
        new_attack_ai_configuration(&configuration);
        attack_with_monster_indexes(&configuration, attacker_count, attackers);
        return _map_action_proc_succeeded_flag;
    }
    const bool special = has_flag(action_index, field('s', 'p', 'e', 'c'));
    uint32_t result;
    // The || short-circuits: 'proj' is read only when the action has no 'wayp' list, and the
    // defenders only when it has neither.
    if (attack_listed_point(action_index, attacker_count, attackers, special, &result) ||
        attack_listed_object(action_index, attacker_count, attackers, special, &result))
        return result;

    const int32_t limit = command_limit();
    int16_t defenders[MAXIMUM_UNITS_PER_COMMAND];
    const int32_t defender_count = choose_defenders(action_index, attackers, defenders, limit);
    if (defender_count == 0)
    {
        map_action_debug(action_index, "attacker count: %d defender count: %d", attacker_count, defender_count);
        // Returns 0, neither success nor deactivation, so the action stays as it was.
        return 0;
    }
    // A charm hands the defenders over instead of issuing a target command.
    if (charm) return charm_defenders(action_index, attackers, defenders, defender_count);
    command_target_data data;
    memset(&data, 0, sizeof(data));
    if (has_flag(action_index, field('d', 'o', 'r', 'e'))) data.flags |= _command_target_dont_override_existing_target_flag;
    if (has_flag(action_index, field('c', 'l', 'o', 's'))) data.flags |= _command_target_close_flag;
    // 'near' wins over 'spec' when both are set; 'dore' and 'clos' combine with either.
    if (has_flag(action_index, field('n', 'e', 'a', 'r')))
    {
        data.flags |= _command_target_attack_closest_flag;
        map_action_debug(action_index, "attack closest: attackers: %d defenders: %d", attacker_count, defender_count);
    }
    else if (special)
    {
        data.flags |= _command_target_special_ability_flag;
        map_action_debug(action_index, "special attack: attackers: %d defenders: %d", attacker_count, defender_count);
    }
    else
        map_action_debug(action_index, "normal attack: attackers: %d defenders: %d", attacker_count, defender_count);
    // Attackers go out in slices of at most `limit`, each against the whole defender list; with a
    // limit of 10, for example, 25 attackers give slices of 10, 10 and 5.
    for (int32_t first = 0; first < attacker_count; first += limit)
    {
        const int32_t slice = attacker_count - first < limit ? attacker_count - first : limit;
        handle_target_command((int16_t)action_index, &data, slice, attackers + first, defender_count, defenders);
    }
    return _map_action_proc_succeeded_flag;
}

uint32_t general_command_action_proc(int32_t action_index)
{
    int16_t subjects[MAXIMUM_SCRIPT_SUBJECTS];
    const int32_t count = named_script_units(action_index, _common_field_name_subject, subjects, MAXIMUM_SCRIPT_SUBJECTS);
    // With no subjects this returns 0 rather than deactivating, unlike the attack procedure.
    if (count == 0)
    {
        map_action_debug(action_index, "missing or invalid subject field");
        return 0;
    }
    int32_t type;
    if (!get_indexed_long_integer_parameter(action_index, field('t', 'y', 'p', 'e'), _parameter_integer, &type, 0))
    {
        map_action_debug(action_index, "missing or invalid type field");
        return 0;
    }
    command_general_data data;
    memset(&data, 0, sizeof(data));
    data.type = to_i16(type);
    const int32_t limit = command_limit();
    // The same slicing as for attackers: every slice gets the same general command.
    for (int32_t first = 0; first < count; first += limit)
    {
        const int32_t slice = count - first < limit ? count - first : limit;
        handle_general_command(get_map_action_identifier(action_index), &data, slice, subjects + first);
    }
    return _map_action_proc_succeeded_flag;
}

// The winning team's units do not celebrate.
static void mark_winners_celebrated(int32_t winning_team_index)
{
    datum_globals *units = get_monster_array();
    for (int32_t index = 0; index < units->count; index++)
    {
        monster_data *monster = get_monster_data(index);
        // Every unit of the winning team across the whole unit array is marked, whoever owns it.
        if (monster && monster->owner_team_index == winning_team_index) monster->flags |= _monster_has_celebrated_flag;
    }
}

uint32_t endgame_action_proc(int32_t action_index)
{
    // Once team 0 is the winner, later calls do nothing. Otherwise 'ligh' makes team 0 the winner
    // and its absence team 1.
    if (game_->winning_team_index == 0) return 0;
    const bool light = has_flag(action_index, field('l', 'i', 'g', 'h'));
    game_->winning_team_index = light ? 0 : 1;
    // Statistics are forced up to date before the game is ended.
    force_player_statistics_update();
    end_game(_game_end_decided);
    // The endgame state is written after end_game, so for a team-0 victory 'fail' or its absence
    // decides the state that is left.
    if (light) game_->endgame_state = has_flag(action_index, field('f', 'a', 'i', 'l')) ? _endgame_failed_victory
                                                                                      : _endgame_successful_victory;
    if (has_flag(action_index, field('n', 'o', 'c', 'e'))) mark_winners_celebrated(game_->winning_team_index);
    map_action_debug(action_index, "team %d victory (endgame_state==#%d", game_->winning_team_index,
                     game_->endgame_state);
    // Returns 0 whatever happened, so the action never reports success.
    return 0;
}

uint32_t custom_endgame_action_proc(int32_t action_index)
{
    // Acts only while the endgame is unresolved; once decided, later calls do nothing.
    if (game_->endgame_state != _endgame_unresolved) return 0;
    int32_t team;
    // Without a team field the current winning_team_index is kept.
    if (get_indexed_long_integer_parameter(action_index, _common_field_name_team_restriction_list, _parameter_integer,
                                           &team, 0))
        game_->winning_team_index = to_i16(team);
    // 'susp' only suspends the ending, after any winner was already set, and returns. A later call
    // without it lifts the suspension and ends the game.
    if (has_flag(action_index, field('s', 'u', 's', 'p')))
    {
        suspend_end_game(true);
        return 0;
    }
    suspend_end_game(false);
    force_player_statistics_update();
    end_game(_game_end_decided);
    // As in the plain endgame, the winning team's units are marked so they do not celebrate.
    if (has_flag(action_index, field('n', 'o', 'c', 'e'))) mark_winners_celebrated(game_->winning_team_index);
    map_action_debug(action_index, "team %d victory (endgame_state==#%d", game_->winning_team_index,
                     game_->endgame_state);
    return 0;
}
