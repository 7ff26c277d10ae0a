// The lobby client's test set-up.  See lobby_client_fixture.h.

#include "support/lobby_client_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "cseries/timers.h"
#include "iniparser3.0b/inifile.h"
#include "metaserver/metaserver_client.h"
#include "metaserver/metaserver_dialogs.h"
#include "metaserver/metaserver_preferences.h"
#include "support/game_core_fixture.h"
#include "support/machine_pace.h"
#include "uber/uber.h"
#include "vesk.h"

namespace lobby_client_test
{

// Salt sent in the login challenge built by login_host.
const uint8_t test_salt[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

// Twenty times faster, so the room change's 5000 ms waits end in a quarter
// second; or held still for the keepalive.
std::atomic<uint32_t> held_clock{0};
std::atomic<bool> clock_held{false};
// Wraps at 32 bits like a tick count; while held, the stored held_clock is returned whatever the
// real time.
uint32_t test_clock(void)
{
    if (clock_held) return held_clock;
    using namespace std::chrono;
    return (uint32_t)(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() * 20);
}

std::vector<recorded_event> events;
int32_t frame;
// Each event is stamped with the frame counter, which pump_lobby_until advances.
void record_event(int32_t event, void *, int32_t, void *) { events.push_back({event, frame}); }
int32_t count_events(int32_t event)
{
    int32_t count = 0;
    for (const recorded_event &e : events) count += e.event == event ? 1 : 0;
    return count;
}

void lobby_client::SetUp()
{
    store_test::SetUp();
    start_store();
    reset_game_core();
    set_vesk_headless(true);
    InitUber();
    // The client's timers run on test_clock from here on; the hold is cleared so each test starts
    // on the fast clock.
    set_machine_tick_count_for_tests(test_clock);
    clock_held = false;
    strcpy(player.appearance.name, "Anna");
    events.clear();
    frame = 0;
    set_metaserver_event_tap(record_event);
    // Twenty seconds on the twentyfold clock: 400000 test milliseconds.
    set_metaserver_login_time_limit(20000 * 20);
}

void lobby_client::TearDown()
{
    // Logout comes before the tap is removed and the limit restored, so events from it are still
    // recorded.
    logout_of_metaserver();
    set_metaserver_event_tap(nullptr);
    set_metaserver_login_time_limit(METASERVER_LOGIN_TIME_LIMIT);
    set_default_metaserver_host_for_tools(nullptr, 0);
    dispose_poweruser_settings();
    EndUber();
    set_machine_tick_count_for_tests(nullptr);
    set_vesk_headless(false);
    store_test::TearDown();
}

int16_t lobby_client::login(lobby_script_peer &service, const char *password)
{
    // Points the client at the scripted peer's listening port on loopback.
    set_default_metaserver_host_for_tools("127.0.0.1", service.listener.port);
    return login_to_metaserver(&description, &player, "anna", password);
}

bool pump_lobby_until(const std::function<bool()> &done)
{
    // Checks with no pause between them; each failed check advances frame and runs one metaserver
    // update, giving up after 10 seconds.
    return wait_until(
        [&] {
            if (done()) return true;
            ++frame;
            update_metaserver();
            return false;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(0));
}

bool lobby_client::pump_until(const std::function<bool()> &done) { return pump_lobby_until(done); }

std::vector<lobby_script_step> login_host(int16_t type, const std::vector<uint8_t> &room_list)
{
    // Login ends with the peer waiting for the client to close the connection.
    return concat_steps({lobby_login_opening(), lobby_challenge_and_rooms(type, test_salt, room_list),
                         {lobby_wait_for_close()}});
}

} // namespace lobby_client_test
