#include "math/vector4.h"

// Every member of the four-component vector exists in the library for these element types.
template class CVector4<unsigned char>;
template class CVector4<char>;
template class CVector4<unsigned short>;
template class CVector4<short>;
template class CVector4<unsigned int>;
template class CVector4<int>;
template class CVector4<float>;
template class CVector4<double>;
