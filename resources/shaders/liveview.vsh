// The vertex shader of every live-view shader: the vertex placed by the two matrices, its
// colour and texture coordinate passed on.
attribute vec4 position;
attribute vec4 color;
attribute vec4 texCoord;
varying vec4 colorVarying;
varying vec2 coord;
uniform mat4 matrixProjection;
uniform mat4 matrixModelView;

void main()
{
    coord = texCoord.xy;
    colorVarying = color;
    gl_Position = matrixProjection * (matrixModelView * position);
}
