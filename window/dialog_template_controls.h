/* SPDX-License-Identifier: MIT */
/* Dialog template 102, the device list window, as one table that both views and the resource
   compiler read; hence plain preprocessor text only. Positions and sizes in dialog units. The
   order is the tab order.

   KORVANE_DIALOG_CONTROLS(X) calls X(name, id, kind, text, x, y, width, height, flags) for each
   control. kind is one of PushButton, GroupBox, ListView, Static, IpAddress; id -1 marks a
   control without an identifier; flags is KORVANE_TAB_STOP, KORVANE_HIDDEN, both joined with
   |, or 0, which only the resource script defines and reads. Texts are UTF-8. */
#ifndef KORVANE_APP_DIALOG_TEMPLATE_CONTROLS_H
#define KORVANE_APP_DIALOG_TEMPLATE_CONTROLS_H

#define KORVANE_DIALOG_ID 102
#define KORVANE_DIALOG_WIDTH 357
#define KORVANE_DIALOG_HEIGHT 251
#define KORVANE_DIALOG_CAPTION "Machine Search V2"
#define KORVANE_DIALOG_FONT "MS Shell Dlg"
#define KORVANE_DIALOG_FONT_POINTS 9
#define KORVANE_APP_ICON_ID 128

#define KORVANE_ID_TEST 1000
#define KORVANE_ID_SEARCH 1001
#define KORVANE_ID_LIST 1003
#define KORVANE_ID_MAC_LABEL 1005
#define KORVANE_ID_IP 1006
#define KORVANE_ID_MASK 1007
#define KORVANE_ID_GATEWAY 1008
#define KORVANE_ID_DNS 1009
#define KORVANE_ID_CHANGE_IP 1010

#define KORVANE_DIALOG_CONTROLS(X)                                                                \
    X(test, KORVANE_ID_TEST, PushButton, "Test", 304, 229, 50, 14,                                \
      KORVANE_TAB_STOP | KORVANE_HIDDEN)                                                          \
    X(search, KORVANE_ID_SEARCH, PushButton, "Search", 299, 122, 50, 14, KORVANE_TAB_STOP)        \
    X(machine, -1, GroupBox, "Machine", 0, 1, 357, 117, 0)                                        \
    X(list, KORVANE_ID_LIST, ListView, "", 4, 11, 349, 102, KORVANE_TAB_STOP)                     \
    X(labelMAC, -1, Static, "MAC", 12, 125, 15, 8, 0)                                             \
    X(labelIP, -1, Static, "IP", 12, 139, 8, 8, 0)                                                \
    X(labelMask, -1, Static, "Mask", 12, 153, 16, 8, 0)                                           \
    X(labelGateway, -1, Static, "Gateway", 12, 167, 27, 8, 0)                                     \
    X(macLabel, KORVANE_ID_MAC_LABEL, Static, "", 51, 125, 101, 8, 0)                             \
    X(ip, KORVANE_ID_IP, IpAddress, "", 51, 137, 100, 12, KORVANE_TAB_STOP)                       \
    X(mask, KORVANE_ID_MASK, IpAddress, "", 51, 152, 100, 12, KORVANE_TAB_STOP)                   \
    X(gateway, KORVANE_ID_GATEWAY, IpAddress, "", 51, 166, 100, 12, KORVANE_TAB_STOP)             \
    X(labelDNS, -1, Static, "DNS", 12, 180, 27, 8, 0)                                             \
    X(dns, KORVANE_ID_DNS, IpAddress, "", 51, 180, 100, 12, KORVANE_TAB_STOP)                     \
    X(changeIp, KORVANE_ID_CHANGE_IP, PushButton, "Change IP", 56, 199, 50, 14, KORVANE_TAB_STOP) \
    X(notice, -1, Static, "IP成功修改后设备会自动重启，大约需要五分钟。", 114, 202, 151, 8, 0)

#endif
