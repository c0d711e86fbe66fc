#pragma once
// CScriptObject: one instance of a script class, made through its factories or taken from a
// script, with the lookup of its methods. The wrapper holds one reference on the object.

#include "script/cscriptfunction.h"

#include <memory>
#include <vector>

class asIScriptObject;
class asITypeInfo;
class CScriptModule;

class CScriptObject : public CScriptCallFunction
{
public:
    CScriptObject() = default;
    ~CScriptObject() override;

    void setModule(const std::shared_ptr<CScriptModule>& module) { m_module = module; }
    std::shared_ptr<CScriptModule> module() const { return m_module.lock(); }

    // Keeps `object` with one reference of its own; false for null.
    bool makeObjectFromNativePtr(asIScriptObject* object);
    asIScriptObject* nativeObject() const { return m_object; }
    void setObjectType(asITypeInfo* type) { m_type = type; }
    void destroyObject();

    std::vector<std::shared_ptr<CScriptFunction>> enumAllFactoryFunctions() const;
    std::shared_ptr<CScriptContext> makeFactoryContext(const std::shared_ptr<CScriptFunction>& function) const;
    // Runs a prepared factory and keeps the object it returns; false when this already holds
    // an object or the run fails.
    bool runFactoryContext(const std::shared_ptr<CScriptContext>& context);

    std::vector<std::shared_ptr<CScriptFunction>> enumAllFunctions(bool getVirtual) const;
    std::shared_ptr<CScriptFunction> functionByName(const char* name, bool getVirtual) const override;
    std::shared_ptr<CScriptContext> makeContextForFunction(const std::shared_ptr<CScriptFunction>& function) override;

private:
    std::weak_ptr<CScriptModule> m_module;
    asITypeInfo* m_type = nullptr;
    asIScriptObject* m_object = nullptr;
};
