#pragma once
// Script registrations of classes whose own files stay free of script code: each is called
// by the registration entry point of its class or layer.

#include <memory>

class CScriptEngine;

// "EventType", "CGuiEvent" and the paint, update, mouse (drag, wheel) and touch event types.
void registerGuiEventsInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);
// "EffectType", "CEffect", "CEffectMove" and "CEffectPropertyAnim".
void registerEffectsInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);
// The start, started, finish and finished methods on one effect script type.
void registerEffectFunctions(const std::shared_ptr<CScriptEngine>& engine, const char* typeName);

// The drawing layer's script API, in this order: "CColorf", "CGraphicContext", the 2D drawing
// functions, "CPixelBuffer", "CFont".
void renderer_registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);
void registerColorfInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);
void registerGraphicContextInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);
void registerDraw2DInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);
void registerPixelBufferInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);
void registerFontInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);
