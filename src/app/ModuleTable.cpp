/*
 * Holds the fixed description of the ten module buttons and turns the server's module switch text,
 * or a button press, into button states and actions. ModuleDefs builds its table on the first call
 * and returns the same array every time. ModuleButtonStates starts from each entry's default and
 * lets the switch character at the same position override it. ModuleClickAction maps a tag to a
 * title, a system-panel colour and a data-window instance name, the same names the data-window
 * factories use as keys.
 */
#include "app/Modules.h"

namespace {
// Windows colour values for the picker's system-button panel. Notes uses one of the last two,
// depending on whether its search panel is visible.
const int kPlainSysPanel = 16119285;
const int kNotesSearchSysPanel = 14871792;
const int kNotesSysPanel = 15661050;
}

const std::array<ModuleDef, kModuleCount> &ModuleDefs()
{
    using S = ModuleButtonState;
    // Built once, on the first call. Entries must stay in tag order 0 to 9, because
    // ModuleButtonStates reads them by position and each tag equals its index.
    static const std::array<ModuleDef, kModuleCount> defs{{
        {QStringLiteral("wechatbtn"), 0, QStringLiteral("微信记录查看与恢复"), QStringLiteral("wechat"),
         QStringLiteral("WeChatForm"), S::Enabled},
        {QStringLiteral("wechat_lxr_btn"), 1, QStringLiteral("微信通讯录查看与恢复"), QStringLiteral("wechat_lxr_btn"),
         QStringLiteral("WeChatLXRForm"), S::Enabled},
        {QStringLiteral("wechat_att_btn"), 2, QStringLiteral("微信附件查看与恢复"), QStringLiteral("wechat_att"),
         QString(), S::Hidden},
        {QStringLiteral("smsbtn"), 3, QStringLiteral("短信查看与恢复"), QStringLiteral("sms"),
         QStringLiteral("SMSForm"), S::Enabled},
        {QStringLiteral("phonebookbtn"), 4, QStringLiteral("通讯录查看与恢复"), QStringLiteral("phonebook"),
         QStringLiteral("phoneAddrForm"), S::Enabled},
        {QStringLiteral("phonecallbtn"), 5, QStringLiteral("通话记录查看与恢复"), QStringLiteral("phonecall"),
         QStringLiteral("CallHisForm"), S::Enabled},
        {QStringLiteral("notesbtn"), 6, QStringLiteral("备忘录查看与恢复"), QStringLiteral("notes"),
         QStringLiteral("cMemoForm"), S::Enabled},
        {QStringLiteral("ipic_btn"), 7, QStringLiteral("照片查看与恢复"), QStringLiteral("ipic"), QString(), S::Hidden},
        // QQ and 陌陌 show the SMS window (the same instance as the SMS button).
        {QStringLiteral("qqbtn"), 8, QStringLiteral("QQ记录查看与恢复"), QStringLiteral("qq"),
         QStringLiteral("SMSForm"), S::Hidden},
        {QStringLiteral("mmbtn"), 9, QStringLiteral("陌陌记录查看与恢复"), QStringLiteral("momo"),
         QStringLiteral("SMSForm"), S::Hidden},
    }};
    return defs;
}

std::array<ModuleButtonState, kModuleCount> ModuleButtonStates(const QString &moduleSwitch)
{
    std::array<ModuleButtonState, kModuleCount> states{};
    for (int i = 0; i < kModuleCount; ++i) {
        // The default comes first, so positions past the end of the text, or holding other
        // characters, keep it. For example, switch "061" makes entry 0 Hidden, entry 1 Enabled and
        // entry 2 Disabled, and entries 3 to 9 keep their defaults.
        states[i] = ModuleDefs()[i].defaultState;
        if (i >= moduleSwitch.size())
            continue;
        switch (moduleSwitch.at(i).unicode()) {
        case u'0':
            states[i] = ModuleButtonState::Hidden;
            break;
        case u'1':
            states[i] = ModuleButtonState::Disabled;
            break;
        case u'6':
            states[i] = ModuleButtonState::Enabled;
            break;
        default:
            break;
        }
    }
    return states;
}

// Tags 2 and 7, and any tag outside the table, get no value. The titles and window names here
// repeat the table's window column.
std::optional<ModuleAction> ModuleClickAction(int tag, bool notesSearchVisible)
{
    switch (tag) {
    case 0:
        return ModuleAction{QStringLiteral("微信"), kPlainSysPanel, QStringLiteral("WeChatForm")};
    case 1:
        return ModuleAction{QStringLiteral("微信通讯录"), kPlainSysPanel, QStringLiteral("WeChatLXRForm")};
    case 3:
        return ModuleAction{QStringLiteral("短信"), kPlainSysPanel, QStringLiteral("SMSForm")};
    case 4:
        return ModuleAction{QStringLiteral("通讯录"), kPlainSysPanel, QStringLiteral("phoneAddrForm")};
    case 5:
        return ModuleAction{QStringLiteral("通话记录"), kPlainSysPanel, QStringLiteral("CallHisForm")};
    case 6:
        // The only action whose panel colour depends on state: the search-panel flag picks between
        // the two notes colours.
        return ModuleAction{QStringLiteral("备忘录"), notesSearchVisible ? kNotesSearchSysPanel : kNotesSysPanel,
                            QStringLiteral("cMemoForm")};
    case 8:
        return ModuleAction{QStringLiteral("QQ"), kPlainSysPanel, QStringLiteral("SMSForm")};
    case 9:
        return ModuleAction{QStringLiteral("陌陌"), kPlainSysPanel, QStringLiteral("SMSForm")};
    default:
        return std::nullopt;   // 2 (attachments), 7 (photos): nothing happens
    }
}
