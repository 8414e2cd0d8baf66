// The keypad's command table and key bindings.
#include "console/Keypad.h"

#include <gtest/gtest.h>
#include <set>

using namespace keypad;

TEST(Keypad, CommandTableForTheThreeFamilies) {
    struct Row {
        ButtonCode code;
        const char *viewStation, *hdx, *group;
    } rows[] = {
        {kZoomOut, "button zoom-\r\n", "button zoom-\r\n", "camera near move zoom-\r\n"},
        {kZoomIn, "button zoom+\r\n", "button zoom+\r\n", "camera near move zoom+\r\n"},
        {kLeft, "button left\r\n", "button left\r\n", "camera near move left\r\n"},
        {kUp, "button up\r\n", "button up\r\n", "camera near move up\r\n"},
        {kRight, "button right\r\n", "button right\r\n", "camera near move right\r\n"},
        {kDown, "button down\r\n", "button down\r\n", "camera near move down\r\n"},
        {kMute, "mute near toggle\r\n", "button mute\r\n", "mute near toggle\r\n"},
        {kContent, "button graphics\r\n", "button graphics\r\n", "button graphics\r\n"},
        {kPip, "button pip\r\n", "button pip\r\n", "button pip\r\n"},
        {kVolumeDown, "volume down\r\n", "volume down\r\n", "volume down\r\n"},
        {kVolumeUp, "volume up\r\n", "volume up\r\n", "volume up\r\n"},
    };
    const ToggleState up;
    for (const Row &r : rows) {
        EXPECT_EQ(commandFor(r.code, 0, up), r.viewStation) << int(r.code);
        EXPECT_EQ(commandFor(r.code, 1, up), r.hdx) << int(r.code);
        EXPECT_EQ(commandFor(r.code, 2, up), r.group) << int(r.code);
    }
    for (int family : {0, 1, 2}) {
        for (int digit = 0; digit <= 9; ++digit)
            EXPECT_EQ(commandFor(ButtonCode(digit), family, up),
                      "preset near go " + std::to_string(digit) + "\r\n");
        // The state read is the one after the click's flip.
        EXPECT_EQ(commandFor(kSplitScreen, family, {true, false}), "dualmonitor no\r\n");
        EXPECT_EQ(commandFor(kSplitScreen, family, {false, true}), "dualmonitor yes\r\n");
        EXPECT_EQ(commandFor(kAudio, family, {false, true}), "volume set 0\r\n");
        EXPECT_EQ(commandFor(kAudio, family, {true, false}), "volume set 30\r\n");
    }
    for (int code : {10, 36, 41, 98, 101, 110, 118, 255})
        EXPECT_FALSE(commandFor(ButtonCode(code), 1, up)) << code;
}

TEST(Keypad, KeyBindingsAndStopOnRelease) {
    struct Binding {
        int key;
        std::optional<ButtonCode> button;
        bool stopsOnGroup;
    } bindings[] = {
        {VK_LEFT, kLeft, true},
        {VK_UP, kUp, true},
        {VK_RIGHT, kRight, true},
        {VK_DOWN, kDown, true},
        {VK_NUMPAD0, 0, false},
        {97, 1, false},
        {101, 5, false},
        {VK_NUMPAD9, 9, false},
        {VK_ADD, kZoomIn, true},
        {VK_SUBTRACT, kZoomOut, true},
        {VK_DIVIDE, kMute, false},
        {'5', {}, false},
        {187, {}, false},
        {189, {}, false},
        {106, {}, false},
        {110, {}, false},
        {0, {}, false},
    };
    for (const Binding &b : bindings) {
        const Button *button = buttonForKey(b.key);
        EXPECT_EQ(button ? std::optional(button->code) : std::nullopt, b.button) << b.key;
        EXPECT_EQ(keyUpStops(b.key, 2), b.stopsOnGroup) << b.key;
        EXPECT_FALSE(keyUpStops(b.key, 0)) << b.key;
        EXPECT_FALSE(keyUpStops(b.key, 1)) << b.key;
    }
}

// Each control once, each code once, and every code has a command.
TEST(Keypad, EveryControlHasOneCodeWithACommand) {
    std::set<std::string> controls;
    std::set<int> codes;
    for (const Button &b : kButtons) {
        EXPECT_TRUE(controls.insert(b.control).second) << b.control;
        EXPECT_TRUE(codes.insert(b.code).second) << b.control;
        EXPECT_EQ(buttonOf(b.control), &b);
        for (int family : {0, 1, 2})
            EXPECT_TRUE(commandFor(b.code, family, {})) << b.control;
    }
    EXPECT_EQ(buttonOf("Button1"), nullptr);
}
