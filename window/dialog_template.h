// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <string_view>

#include "window/dialog_template_controls.h"

namespace korvane {

enum class ControlKind { PushButton, GroupBox, ListView, Static, IpAddress };

// One control of the window's template; rect in dialog units. Its style flags are the resource
// compiler's alone: each view sets the tab order and the hidden Test button itself.
struct TemplateControl {
    const char* name;
    int id;  // -1: none
    ControlKind kind;
    const char8_t* text;
    int x;
    int y;
    int width;
    int height;
};

// clang-format off
#define KORVANE_TEMPLATE_ENTRY(name, id, kind, text, x, y, w, h, flags) \
    TemplateControl{#name, id, ControlKind::kind, u8##text, x, y, w, h},
inline constexpr TemplateControl kTemplateControls[] = {
    KORVANE_DIALOG_CONTROLS(KORVANE_TEMPLATE_ENTRY)
};
#undef KORVANE_TEMPLATE_ENTRY
// clang-format on

inline constexpr int kDialogWidth = KORVANE_DIALOG_WIDTH;
inline constexpr int kDialogHeight = KORVANE_DIALOG_HEIGHT;

// The entry named `name`; a name not in the table does not compile.
consteval const TemplateControl& TemplateControlNamed(std::string_view name) {
    for (const auto& control : kTemplateControls) {
        if (name == control.name) return control;
    }
    throw "no control of that name in the template";
}

// A control's text as UTF-8 bytes.
inline const char* TemplateText(const TemplateControl& control) {
    return reinterpret_cast<const char*>(control.text);
}

}  // namespace korvane
