#include "math/vector3.h"

// Every member of the three-component vector exists in the library for these element types.
template class CVector3<unsigned char>;
template class CVector3<char>;
template class CVector3<unsigned short>;
template class CVector3<short>;
template class CVector3<unsigned int>;
template class CVector3<int>;
template class CVector3<float>;
template class CVector3<double>;
