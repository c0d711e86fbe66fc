// The tinted texel as its luminance.
#ifndef GL_ES
#define lowp
#endif
uniform sampler2D tex_sampler;
varying lowp vec4 colorVarying;
varying vec2 coord;

void main()
{
    lowp vec4 f = colorVarying * texture2D(tex_sampler, coord);
    lowp float y = 0.2126 * f.r + 0.7152 * f.g + 0.0722 * f.b;
    gl_FragColor = vec4(y, y, y, f.a);
}
