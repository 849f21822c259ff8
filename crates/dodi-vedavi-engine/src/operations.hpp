#pragma once
// One `run` per operation of the step executor, grouped by source file:
// elements and gestures (executor.cpp), rows, web, menus and toolbar (rows.cpp),
// assertions, navigation, modals and windows (checks.cpp).

#include "dodi_vedavi/step.hpp"
#include "dodi_vedavi_engine/reply.hpp"
#include "duro_vereveza/effect.hpp"

namespace dodi_vedavi_engine {

// The reply of an operation whose effects must have run before it answers.
inline Reply drained_ok()
{
    duro_vereveza::drain_turn();
    return reply_ok();
}

}  // namespace dodi_vedavi_engine

namespace dodi_vedavi_engine::ops {

namespace dv = dodi_vedavi;

Reply run(const dv::WaitFor&);
Reply run(const dv::WaitIdle&);
Reply run(const dv::ScrollTo&);
Reply run(const dv::Tap&);
Reply run(const dv::Key&);
Reply run(const dv::Drag&);
Reply run(const dv::Submit&);
Reply run(const dv::Input&);
Reply run(const dv::SetValue&);
Reply run(const dv::Toggle&);
Reply run(const dv::Activate&);
Reply run(const dv::Select&);
Reply run(const dv::Reorder&);
Reply run(const dv::Undo&);
Reply run(const dv::Redo&);
Reply run(const dv::Focus&);
Reply run(const dv::AssertFocused&);

Reply run(const dv::Expand&);
Reply run(const dv::TreeMove&);
Reply run(const dv::DeleteRow&);
Reply run(const dv::SwipeRow&);
Reply run(const dv::WebEval&);
Reply run(const dv::Menu&);
Reply run(const dv::Toolbar&);

Reply run(const dv::AssertVisible&);
Reply run(const dv::AssertMissing&);
Reply run(const dv::AssertText&);
Reply run(const dv::AssertValue&);
Reply run(const dv::AssertNoPlaceholders&);
Reply run(const dv::A11yAudit&);
Reply run(const dv::DeepLink&);
Reply run(const dv::Navigate&);
Reply run(const dv::NavBack&);
Reply run(const dv::AssertRoute&);
Reply run(const dv::AssertPresented&);
Reply run(const dv::Respond&);
Reply run(const dv::CloseWindow&);
Reply run(const dv::Screenshot&);
Reply run(const dv::SizeClass&);
Reply run(const dv::Resize&);
Reply run(const dv::Pause&);
Reply run(const dv::ExpectExit&);

}  // namespace dodi_vedavi_engine::ops
