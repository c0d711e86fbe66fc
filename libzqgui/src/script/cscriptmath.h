#pragma once
// The small maths value types of scripts: the angle with its unit enumeration, the integer
// size and the integer point.

class asIScriptEngine;

// The script's integer point: x and y, held as two plain ints so that the script engine may
// keep it at any 4-byte boundary.
struct CScriptPoint
{
    int x = 0;
    int y = 0;
};

void registerScriptMath(asIScriptEngine* engine);
void registerScriptMathGeneric(asIScriptEngine* engine);
