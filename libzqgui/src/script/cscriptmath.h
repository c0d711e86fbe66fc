#pragma once
// The small maths value types of scripts: the angle with its unit enumeration, the integer
// size and the integer point.

class asIScriptEngine;

void registerScriptMath(asIScriptEngine* engine);
void registerScriptMathGeneric(asIScriptEngine* engine);
